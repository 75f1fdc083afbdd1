/*
 * Answers JSON-RPC lines and turns tool calls into requests to the session program. run() reads a
 * line, checks its encoding and passes it to request(), which validates the envelope and
 * dispatches on the method; run() then ends the reply with a line feed and writes it. Two pieces
 * of state live in run() and are lent to request(): the initialized flag, without which
 * "tools/list" and "tools/call" are refused, and the FileWatch, whose `shown` the idle poll
 * compares with a fresh answer. Ids, methods and tool names are handled as raw JSON text, quotes
 * included.
 */
#include "core/src/mcp/protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>

#include "common/clock.h"
#include "common/lines.h"
#include "common/net.h"
#include "common/utf8.h"
#include "core/src/mcp/files.h"

namespace qv::mcp::protocol {
namespace {

constexpr std::string_view null_id = "null";

// Both arguments are inserted as they are, so they must already be JSON text. The raw id therefore
// comes back exactly as the client wrote it.
std::string result(std::string_view id, std::string_view body) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id;
    out += R"(,"result":)";
    out += body;
    out += '}';
    return out;
}

// A string token, or an integer that fits a signed 64-bit number.
bool valid_id(std::string_view raw) {
    // The reader has already accepted the value, so an opening quote means a complete string.
    if (raw.starts_with('"')) return true;
    if (raw.empty() || !(raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9'))) return false;
    std::int64_t value;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    // from_chars reports a number out of range through `ec`: 9223372036854775807 is accepted,
    // 9223372036854775808 is not. The test of `end` makes sure every character was used.
    return ec == std::errc{} && end == raw.data() + raw.size();
}

// Asks the session program about files and notes what the client will be shown.
FilesAnswer ask_files_for_list(FileWatch& files) {
    FilesAnswer answer = ask_files(files.ask);
    files.shown = answer.state == FilesState::ready;
    return answer;
}

std::string initialize(std::string_view id, const Members& params, FileWatch* files) {
    // An unknown, missing or non-string version leaves the default in place. The entries carry
    // their own quotes, so the chosen one goes into the body without adding any.
    std::string_view version = protocol_versions[std::size(protocol_versions) - 1];
    if (auto asked = member(params, "protocolVersion")) {
        for (std::string_view known : protocol_versions) {
            if (*asked == known) version = known;
        }
    }
    std::string body = R"({"protocolVersion":)";
    body += version;
    // The list can change only outside the sessions of the first protocol, whose answer stays
    // as it is: said only when this session already is of the second.
    bool changes = false;
    if (files && files->ask) {
        const FilesState state = ask_files_for_list(*files).state;
        changes = state == FilesState::protocol2 || state == FilesState::ready;
    }
    body += R"(,"capabilities":{"tools":{"listChanged":)";
    body += changes ? "true" : "false";
    body += R"(}},"serverInfo":{"name":")";
    body += server_name;
    body += R"(","version":")";
    body += server_version;
    body += R"("}})";
    return result(id, body);
}

std::string tool_result(std::string_view id, const Outcome& outcome) {
    std::string body = R"({"isError":)";
    body += outcome.is_error ? "true" : "false";
    body += R"(,"content":[{"type":"text","text":)";
    body += quote(outcome.text);
    body += "}]}";
    return result(id, body);
}

bool only_call_params(const Members& params) {
    // Any other key in the params refuses the call. The names can be compared directly because the
    // reader allows no escapes in keys.
    return std::all_of(params.begin(), params.end(), [](const auto& p) {
        return p.first == "name" || p.first == "arguments" || p.first == "_meta";
    });
}

std::string call_file_tool(std::string_view id, const FileTool& tool, const Members& params,
                           FileWatch& files, const Local& local) {
    if (!only_call_params(params)) return error(id);
    // Asks anew for each call, since the state may have changed after the list was given. It
    // leaves `shown` alone, so the poll in run() can still see and announce that change.
    const FilesAnswer answer = ask_files(files.ask);
    // A session of the first protocol answers these names as it answers any unknown tool.
    if (answer.state == FilesState::protocol1) return error(id);
    if (answer.state != FilesState::ready)
        return error(id, invalid_params, unavailable_text(answer.state));
    // Missing arguments count as an empty object. The resulting slices point into the request line
    // or into this literal, and both outlive the call.
    auto arguments = object(member(params, "arguments").value_or("{}"));
    if (!arguments) return error(id, invalid_params, kBadArgumentsText);
    auto outcome = mcp::call_file_tool(tool, *arguments, answer, local);
    if (!outcome) return error(id, invalid_params, kBadArgumentsText);
    return tool_result(id, *outcome);
}

std::string call_tool(std::string_view id, const Members& params, const Local& local,
                      FileWatch* files) {
    auto name = member(params, "name");
    if (!name) return error(id);
    // The name is still raw, so each table name is quoted for the comparison. A name written with
    // escapes for ordinary letters does not match.
    auto tool = std::find_if(tool_table.begin(), tool_table.end(),
                             [&](const Tool& t) { return *name == quote(t.name); });
    if (tool == tool_table.end()) {
        const FileTool* file_tool = files && files->ask ? find_file_tool(*name) : nullptr;
        if (!file_tool) return error(id);
        return call_file_tool(id, *file_tool, params, *files, local);
    }

    auto arguments = object(member(params, "arguments").value_or("{}"));
    // The fixed tools take no arguments, as their schema in tools() says, so even one member is
    // refused before anything is sent.
    if (!arguments || !arguments->empty()) return error(id);

    if (!only_call_params(params)) return error(id);
    return tool_result(id, call(tool->name, local));
}

}  // namespace

std::string error(std::string_view id, int code, std::string_view message) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id;
    out += R"(,"error":{"code":)";
    out += std::to_string(code);
    out += R"(,"message":)";
    // The message is plain text and is escaped here, while the id must already be JSON text.
    out += quote(message);
    out += "}}";
    return out;
}

std::string tools(bool with_files) {
    std::string out = R"({"tools":[)";
    bool first = true;
    for (const Tool& tool : tool_table) {
        if (!first) out += ',';
        first = false;
        // One flag decides three hints: a read-only tool is also announced as idempotent and not
        // destructive, and any other tool gets the opposite of all three.
        const std::string_view flag = tool.read_only ? "true" : "false";
        const std::string_view negation = tool.read_only ? "false" : "true";
        out += R"({"name":")";
        // Names and descriptions go in without escaping, so the table must not hold quotes,
        // backslashes or control characters.
        out += tool.name;
        out += R"(","description":")";
        out += tool.description;
        out += R"(","inputSchema":{"type":"object","properties":{},"additionalProperties":false},)";
        out += R"("annotations":{"readOnlyHint":)";
        out += flag;
        out += R"(,"destructiveHint":)";
        out += negation;
        out += R"(,"idempotentHint":)";
        out += flag;
        out += R"(,"openWorldHint":true}})";
    }
    // No comma is added here, so the file tool text has to bring its own leading one.
    if (with_files) out += file_tool_elements();
    out += "]}";
    return out;
}

std::optional<std::string> request(std::string_view line, bool& initialized, const Local& local,
                                   FileWatch* files) {
    auto message = object(line);
    // Without a readable object there is no id to answer to, so the reply carries null. A batch
    // array ends here too, because object() accepts only a brace.
    if (!message) return error(null_id, parse_error);

    auto id = member(*message, "id");
    // Tested before the other fields, so a message without an id gets no reply even when the rest
    // of it is wrong.
    if (!id) return std::nullopt;  // a notification
    if (!valid_id(*id)) return error(null_id, invalid_request);
    // A missing member compares unequal to the text, so it is refused like a wrong version.
    if (member(*message, "jsonrpc") != R"("2.0")") return error(*id, invalid_request);

    Members params;
    // Params are read before the method is looked at: an array here gives invalid_params even for
    // an unknown method.
    if (auto raw = member(*message, "params")) {
        auto read = object(*raw);
        if (!read) return error(*id, invalid_params);
        params = std::move(*read);
    }

    const auto method = member(*message, "method");
    // Answered before the initialized flag is consulted, so a ping works at any time.
    if (method == R"("ping")") return result(*id, "{}");
    if (method == R"("initialize")") {
        // A second "initialize" is refused, and the first one's flag stays set.
        if (initialized) return error(*id, method_not_found);
        initialized = true;
        return initialize(*id, params, files);
    }
    if (method == R"("tools/list")") {
        if (!initialized) return error(*id, method_not_found);
        const bool with_files =
            files && files->ask && ask_files_for_list(*files).state == FilesState::ready;
        return result(*id, tools(with_files));
    }
    if (method == R"("tools/call")") {
        if (!initialized) return error(*id, method_not_found);
        return call_tool(*id, params, local, files);
    }
    return error(*id, method_not_found);
}

qv::Result<void> run(int in, int out, const Local& local, const Local& watch) {
    // A line and its LF are at most line_limit - 1 bytes; the last line may lack the LF.
    qv::LineReader lines(in);
    bool initialized = false;
    FileWatch files{watch};
    // Null when `watch` is empty; request() then knows no file tools and the loop below never
    // polls.
    FileWatch* watching = watch ? &files : nullptr;
    while (true) {
        const bool polling = watching && initialized;
        // The deadline is set anew for each read, so the poll runs only after a full files_poll
        // without a complete line. Before initialization the wait has no limit, and no
        // notification can go out.
        auto line = lines.read_line_or_end(line_limit - 1,
                                           polling ? qv::now() + files_poll : qv::kNoDeadline);
        if (!line && polling && line.error() == qv::errc::timed_out) {
            // Bytes of a line already read stay in the reader for the next round.
            const bool ready = ask_files(files.ask).state == FilesState::ready;
            if (ready != files.shown) {
                // Recorded with the announcement, so each change is told once and not again at
                // every poll.
                files.shown = ready;
                QV_TRY(qv::net::write_all(out, std::string(list_changed) + "\n"));
            }
            continue;
        }
        if (!line) return line.error();
        // An empty optional is the end of input, unlike an empty line, which goes on to request()
        // and gets a parse error.
        if (!*line) return {};
        std::string_view text = **line;
        // The JSON reader does not check UTF-8 and ids are echoed raw, so this test keeps invalid
        // bytes out of the replies.
        if (!qv::utf8::valid(text)) return qv::errc::invalid_data;
        auto reply = request(text, initialized, local, watching);
        if (!reply) continue;
        // Ends the message. The reply has no other line feed, since the reader refuses raw ones in
        // a string id and quote() escapes them.
        reply->push_back('\n');
        QV_TRY(qv::net::write_all(out, *reply));
    }
}

}  // namespace qv::mcp::protocol
