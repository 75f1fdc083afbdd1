#include "core/src/mcp/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/src/channel/channel.h"

namespace qv::mcp {
namespace {

constexpr std::string_view kSendWord = "SEND ";
constexpr std::string_view kCancelWord = "CANCEL_FILES";
constexpr std::string_view kNoTransfer = "IDLE";

constexpr std::string_view kPhases[] = {"OFFERED", "ASKING",  "MOVING",    "ENDING",
                                        "SAVED",   "REFUSED", "CANCELLED", "FAILED"};
// The phases in which a transfer ended without its file arriving.
constexpr std::string_view kUnsuccessful[] = {"REFUSED", "CANCELLED", "FAILED"};

bool digits(std::string_view text) {
    uint64_t value;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// The first `n` blank-separated words of `text` and what follows them; nothing when there are
// fewer.
std::optional<std::vector<std::string_view>> words(std::string_view text, size_t n) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < n; ++i) {
        const size_t blank = text.find(' ');
        if (blank == std::string_view::npos || blank == 0) return std::nullopt;
        out.push_back(text.substr(0, blank));
        text.remove_prefix(blank + 1);
    }
    out.push_back(text);
    return out;
}

// The status tool's outcome, rebuilt from the words of a transfer: phase, direction, bytes
// arrived, bytes in all, a detail word, the name.
Outcome transfer_outcome(std::string_view transfer) {
    if (transfer.empty()) return {false, std::string(kNoTransfer)};
    auto w = words(transfer, 5);
    if (!w) return {true, "INVALID"};
    const std::string_view phase = (*w)[0], direction = (*w)[1], detail = (*w)[4], name = (*w)[5];
    if (std::find(std::begin(kPhases), std::end(kPhases), phase) == std::end(kPhases) ||
        (direction != "OUT" && direction != "IN") || !digits((*w)[2]) || !digits((*w)[3]) ||
        name.empty())
        return {true, "INVALID"};
    std::string text;
    for (std::string_view part : {phase, direction, (*w)[2], (*w)[3], detail}) {
        text += part;
        text += ' ';
    }
    text += name;
    const bool unsuccessful = std::find(std::begin(kUnsuccessful), std::end(kUnsuccessful),
                                        phase) != std::end(kUnsuccessful);
    return {unsuccessful, std::move(text)};
}

}  // namespace

FilesAnswer read_files_answer(std::string_view answer) {
    if (answer == "OFFLINE") return {FilesState::offline, {}};
    if (answer == "P1") return {FilesState::protocol1, {}};
    if (answer == "P2") return {FilesState::protocol2, {}};
    if (answer == "READY") return {FilesState::ready, {}};
    if (answer.starts_with("READY ") && answer.size() > 6)
        return {FilesState::ready, std::string(answer.substr(6))};
    return {FilesState::unreachable, {}};
}

FilesAnswer ask_files(const Local& local) {
    auto reply = local(kFilesWord);
    if (!reply) return {};
    return read_files_answer(*reply);
}

std::string file_tool_elements() {
    std::string out;
    for (const FileTool& tool : file_tools) {
        out += R"(,{"name":")";
        out += tool.name;
        out += R"(","description":)";
        out += protocol::quote(tool.description);
        out += R"(,"inputSchema":)";
        out += tool.input_schema;
        out += R"(,"annotations":)";
        out += tool.annotations;
        out += '}';
    }
    return out;
}

const FileTool* find_file_tool(std::string_view quoted_name) {
    for (const FileTool& tool : file_tools) {
        if (quoted_name == protocol::quote(tool.name)) return &tool;
    }
    return nullptr;
}

std::string_view unavailable_text(FilesState state) {
    switch (state) {
        case FilesState::offline:
            return "Invio di file non disponibile · nessuna sessione con l’altro computer";
        case FilesState::protocol2:
            return "Invio di file non disponibile · l’altro computer non riceve file";
        case FilesState::protocol1:
        case FilesState::unreachable:
        case FilesState::ready:
            break;
    }
    return "Invio di file non disponibile · apri Quorvane sul computer locale";
}

std::optional<std::string> refuse_path(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return "Percorso non assoluto · indica il percorso completo del file, da /";
    if (path.find('\0') != std::string::npos) return "Percorso non valido";
    if (kSendWord.size() + path.size() > channel::kMaxText) return "Percorso troppo lungo";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "File non trovato · controlla il percorso";
        return "File non leggibile · controlla i permessi";
    }
    if (S_ISDIR(st.st_mode)) return "È una cartella · indica un solo file";
    if (!S_ISREG(st.st_mode)) return "Non è un file normale · si inviano solo file normali";
    // Without blocking, should the name have become something else meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "File non leggibile · controlla i permessi";
    ::close(fd);
    return std::nullopt;
}

std::optional<Outcome> call_file_tool(const FileTool& tool, const protocol::Members& arguments,
                                      const FilesAnswer& answer, const Local& local) {
    if (tool.name == "peer_send_file") {
        auto raw = protocol::member(arguments, "path");
        if (!raw || arguments.size() != 1) return std::nullopt;
        auto path = protocol::unquote(*raw);
        if (!path) return std::nullopt;
        if (auto refusal = refuse_path(*path)) return Outcome{true, std::move(*refusal)};
        return ask(local, std::string(kSendWord) + *path);
    }
    if (!arguments.empty()) return std::nullopt;
    if (tool.name == "peer_file_status") return transfer_outcome(answer.transfer);
    return ask(local, kCancelWord);
}

}  // namespace qv::mcp
