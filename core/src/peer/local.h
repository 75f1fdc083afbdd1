// The local control socket: a loopback listener of the running session program that takes one
// encrypted command per connection. Clients (QVCore --pair-local, QVCore --peer-mcp) find it
// through the session file, which holds a loopback invite with a fresh key: only a process that
// can read the file (the same user) completes the handshake. peer::local is the client; any
// thread may call it and it blocks for at most the connect time-out and the frame deadlines.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "core/src/peer/panel.h"

namespace qv::peer {

// The place Linux conventions give such state (on macOS: "Library/Application Support/Quorvane").
inline constexpr const char* kSessionDir = ".local/state/quorvane";
inline constexpr const char* kSessionFile = "local-v1.session";

// The session file's path under $HOME, creating and securing (0700) its folder on the way.
// HOME missing or relative, or the folder a symbolic link or not the caller's own (its effective
// user): invalid_data. The client reads only a session file of the caller's own as well.
qv::Result<std::string> file();

// Registers the web bridge's panel, binds the local control socket, writes the session file
// atomically (0600) and starts the local control thread. Gives the session file's path.
qv::Result<std::string> serve_local(const std::shared_ptr<Panel>& panel);

// Sends one command to the running session program and gives its reply.
qv::Result<std::string> local(std::string_view text);

// Owns the session file's path; dropping it removes the file (a failure is ignored).
class Guard {
  public:
    explicit Guard(std::string path) : path_(std::move(path)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { remove(); }
    // Removes the file now (once).
    void remove();

  private:
    std::string path_;
};

}  // namespace qv::peer
