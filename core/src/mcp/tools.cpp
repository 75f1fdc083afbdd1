/*
 * Maps a tool name to its command word, sends the word through the supplied client and classes the
 * reply as success or failure.
 */
#include "core/src/mcp/tools.h"

#include <algorithm>

namespace qv::mcp {
namespace {

constexpr std::array<std::string_view, 12> error_words{
    "BUSY",        "DENIED",      "INVALID",       "OFFLINE",        "CANCELLED", "UNVERIFIED",
    "UNAVAILABLE", "AUTH_FAILED", "NOT_CONFIRMED", "COMMAND_FAILED", "NO_ROUTE",  "UNSUPPORTED",
};

}  // namespace

bool is_error_reply(std::string_view reply) {
    // A refusal word must be the whole reply: "BUSY" is an error, "BUSY now" is not.
    return std::find(error_words.begin(), error_words.end(), reply) != error_words.end() ||
           reply.starts_with("Apri ");
}

Outcome call(std::string_view name, const Local& local) {
    auto tool = std::find_if(tool_table.begin(), tool_table.end(),
                             [&](const Tool& t) { return t.name == name; });
    if (tool == tool_table.end()) return {true, "INVALID"};
    return ask(local, tool->word);
}

Outcome ask(const Local& local, std::string_view word) {
    auto reply = local(word);
    if (!reply) return {true, std::string(text_open_locally)};
    // Must be worked out before the next line moves the text out of the reply.
    const bool failed = is_error_reply(*reply);
    return {failed, std::move(*reply)};
}

}  // namespace qv::mcp
