// The MCP server's protocol layer: JSON-RPC 2.0, one message per line, requests answered strictly
// in turn on one thread. The server never sends requests and keeps no peer state; tool calls go to
// the running session program through the client it is given. With a file watch, the file tools
// join the list while the session program's session carries files, and the one notification the
// server sends, "notifications/tools/list_changed", tells the client when they come and go.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/src/mcp/json.h"
#include "core/src/mcp/tools.h"

namespace qv::mcp::protocol {

// A line counts its line feed; a line of this many bytes or more ends the server.
inline constexpr size_t line_limit = 65536;

inline constexpr std::string_view server_name = "quorvane_peer";
inline constexpr std::string_view server_version = "1.5.0";
// Quoted as they are compared and answered; the last one is the default.
inline constexpr std::string_view protocol_versions[] = {R"("2024-11-05")", R"("2025-03-26")",
                                                         R"("2025-06-18")", R"("2025-11-25")"};

inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;

inline constexpr std::string_view unsupported_text = "Richiesta MCP non supportata";
inline constexpr std::string_view list_changed =
    R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
// How long the server waits for a line before it asks again whether the file tools exist.
inline constexpr std::chrono::seconds files_poll{1};

// What the server keeps of the file tools: how it asks the session program about them (empty:
// they never exist, and the server answers every line as without them), and whether the client
// was last shown them.
struct FileWatch {
    Local ask;
    bool shown = false;
};

// Serves lines from `in`, replies on `out`, until end of input, a read error, a line that is not
// UTF-8, a line of `line_limit` bytes or more, or a failed write. Nothing is written when it stops.
// Gives the read or write error; end of input is success. Blocks on `in` and on `local`. With
// `watch`, after initialization, a wait of files_poll without a line asks whether the file tools
// exist, and a change from what the client was last shown is announced with list_changed.
qv::Result<void> run(int in, int out, const Local& local, const Local& watch = {});

// One line (without its line feed): the reply to write, or nothing. `initialized` is the server's
// flag, set by the first answered "initialize"; `files` the file watch, if there is one.
std::optional<std::string> request(std::string_view line, bool& initialized, const Local& local,
                                   FileWatch* files = nullptr);

// The error envelope for the raw id text `id` (or "null").
std::string error(std::string_view id, int code = invalid_params,
                  std::string_view message = unsupported_text);

// The result text of "tools/list", with the file tools after the others when `with_files`.
std::string tools(bool with_files = false);

}  // namespace qv::mcp::protocol
