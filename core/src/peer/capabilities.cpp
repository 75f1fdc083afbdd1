/*
 * Builds, writes and reads the announcement with which each computer of a protocol-2 session tells
 * what it can do. own_capabilities fills the structure, encode_capabilities writes it as a head
 * line and one line per entry, and parse_capabilities turns the other side's message back into the
 * same structure. Reading is lenient after the head: unknown lines are skipped and unusable values
 * leave their field as it was. desktop_codec then compares two codec lists. The functions share no
 * changing state.
 */
#include "core/src/peer/capabilities.h"

#include <algorithm>

#include "common/number.h"
#include "common/os_release.h"
#include "common/requests.h"
#include "common/utf8.h"
#include "common/words.h"

namespace qv::peer {
namespace {

constexpr const char* kFeatures[] = {"CHECK",      "SUMMARY", "POWER",    "PRINT",
                                     "VIEW",       "CONTROL", "RESUME",   "FILES",
                                     "END_REASON", "EXTEND",  "CLIPBOARD"};
constexpr size_t kMaxWords = 64;  // of one list line

// A name that fits in kMaxSystemName bytes, cut where a character begins.
std::string fitted(std::string name) {
    if (name.size() <= kMaxSystemName) return name;
    // The loop looks at the first byte to be cut off and steps back while it continues a
    // character. If a three-byte character fills bytes 119 to 121, end moves from 120 to 119 and
    // the whole character is dropped.
    size_t end = kMaxSystemName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

// Valid UTF-8 without control characters, C1 ones (U+0080 to U+009F) included.
bool printable(std::string_view text) {
    return qv::utf8::valid(text) && !qv::utf8::has_control(text);
}

std::vector<std::string> word_list(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view w : qv::split_words(text)) {
        // Further words are dropped without an error, which bounds what a peer's message can make
        // this computer store.
        if (out.size() == kMaxWords) break;
        out.emplace_back(w);
    }
    return out;
}

void append_list(std::string& m, std::string_view name, const std::vector<std::string>& words) {
    // The line feed comes before the entry, so the message does not end with an empty line. An
    // empty list still writes its name, which is read back as an empty list.
    m += '\n';
    m += name;
    for (const auto& w : words) {
        m += ' ';
        m += w;
    }
}

}  // namespace

std::string_view desktop_codec(const std::vector<std::string>& sends,
                               const std::vector<std::string>& shows) {
    auto has = [](const std::vector<std::string>& list, std::string_view word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    // Only presence counts, not the order in the lists. JPEG is the result even if a list does not
    // name it.
    if (has(sends, kH264) && has(shows, kH264)) return kH264;
    return kJpeg;
}

bool Capabilities::offers(std::string_view feature) const {
    return std::find(features.begin(), features.end(), feature) != features.end();
}

Capabilities own_capabilities(const std::string& powercap_root) {
    Capabilities caps;
    caps.os = fitted(qv::os_release::system_name());
    caps.send = {std::string(kH264), std::string(kJpeg)};
    caps.show = {std::string(kH264), std::string(kJpeg)};
    const bool power = powercap::has_package_counter(powercap_root);
    for (const char* feature : kFeatures) {
        // Only the power word depends on the counter; the other features are announced
        // unconditionally.
        if (power || feature != requests::kPower) caps.features.emplace_back(feature);
    }
    return caps;
}

std::string encode_capabilities(const Capabilities& caps) {
    std::string m(kCapsHead);
    m += std::to_string(caps.version);
    // A name with control characters is left out, since a line feed in it would start a new entry.
    // The receiver then sees an empty name.
    if (!caps.os.empty() && printable(caps.os)) {
        m += "\nos ";
        m += fitted(caps.os);
    }
    append_list(m, "send", caps.send);
    append_list(m, "show", caps.show);
    append_list(m, "features", caps.features);
    if (!caps.resume.empty()) {
        m += "\nresume ";
        m += caps.resume;
    }
    return m;
}

bool capabilities_message(std::string_view message) {
    return message.starts_with(kCapsHead);
}

std::optional<Capabilities> parse_capabilities(std::string_view message) {
    if (!capabilities_message(message)) return std::nullopt;
    // For a message of one line there is no line feed: the head runs to the end and the loop below
    // is not entered.
    size_t end = message.find('\n');
    std::string_view head =
        message.substr(kCapsHead.size(), end == std::string_view::npos ? std::string_view::npos
                                                                       : end - kCapsHead.size());
    auto version = qv::parse_u64(head);
    if (!version || *version < static_cast<uint64_t>(kProtocol2)) return std::nullopt;
    Capabilities caps;
    // The version is limited to 1000 before it is narrowed, so a huge number cannot overflow the
    // int.
    caps.version = *version > 1000 ? 1000 : static_cast<int>(*version);
    // Each round drops the text up to the last line feed found and looks for the next; the round
    // that finds none reads the final line and ends the loop.
    while (end != std::string_view::npos) {
        message.remove_prefix(end + 1);
        end = message.find('\n');
        std::string_view line = message.substr(0, end);
        // A line without a blank is all name and has an empty value. When an entry is repeated,
        // the last usable one counts.
        size_t blank = line.find(' ');
        std::string_view name = line.substr(0, blank);
        std::string_view value =
            blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        if (name == "os") {
            if (value.size() <= kMaxSystemName && printable(value))
                caps.os = std::string(qv::utf8::trim(value));
        } else if (name == "send") {
            caps.send = word_list(value);
        } else if (name == "show") {
            caps.show = word_list(value);
        } else if (name == "features") {
            caps.features = word_list(value);
        } else if (name == "resume") {
            // The half must be exactly 64 lowercase hexadecimal digits, two for each of its 32
            // bytes; otherwise the field keeps its value, at first empty.
            if (value.size() == 2 * kResumeHalf &&
                std::all_of(value.begin(), value.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                }))
                caps.resume = std::string(value);
        }
    }
    return caps;
}

}  // namespace qv::peer
