// The MCP server mode of QVCore: serves the peer tools on standard input and output, forwarding
// every tool call to the running session program through the local control client. Called once
// by the start-up on the main thread; returns when the server stops. Writes nothing to standard
// error.
#pragma once

namespace qv::mcp {

void serve_stdio();

}  // namespace qv::mcp
