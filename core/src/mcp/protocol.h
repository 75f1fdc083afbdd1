// The MCP server's protocol layer: JSON-RPC 2.0, one message per line, requests answered strictly
// in turn on one thread. The server never sends requests or notifications of its own and keeps no
// peer state; tool calls go to the running session program through the client it is given.
#pragma once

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

// Serves lines from `in`, replies on `out`, until end of input, a read error, a line that is not
// UTF-8, a line of `line_limit` bytes or more, or a failed write. Nothing is written when it stops.
// Gives the read or write error; end of input is success. Blocks on `in` and on `local`.
qv::Result<void> run(int in, int out, const Local& local);

// One line (without its line feed): the reply to write, or nothing. `initialized` is the server's
// flag, set by the first answered "initialize".
std::optional<std::string> request(std::string_view line, bool& initialized, const Local& local);

// The error envelope for the raw id text `id` (or "null").
std::string error(std::string_view id, int code = invalid_params);

// The result text of "tools/list".
std::string tools();

}  // namespace qv::mcp::protocol
