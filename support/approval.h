// POWER and PRINT: the agent hands the request to a second instance of its own bundle (the
// window instance, started detached with "--window SOCKET"), which asks consent and runs the
// privileged action. They meet on the Unix-domain socket "approval" in a private folder made by
// mktemp; the folder and socket are gone as soon as the window instance has connected. The
// socket carries strictly alternating messages: request byte, line, go-ahead byte, line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "support/consent_client.h"
#include "support/receive.h"

namespace qv::support {

// Owns the private folder: release() removes `approval` inside it and then the folder, ignoring
// errors; dropping it releases it.
class PrivateDir {
  public:
    explicit PrivateDir(std::string path) : path_(std::move(path)) {}
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    ~PrivateDir() { release(); }
    const std::string& path() const { return path_; }
    void release();

  private:
    std::string path_;
    bool released_ = false;
};

// The time limits of the exchange; the product uses the defaults only.
struct ApprovalLimits {
    Duration connect = std::chrono::seconds(7);  // window instance connects, polled:
    Duration poll = std::chrono::milliseconds(50);
    Duration first_line = std::chrono::seconds(185);  // consent line from the window instance
    Duration go_ahead = std::chrono::seconds(7);      // "CONTINUE" from QVCore
    Duration final_line = std::chrono::seconds(106);  // final line from the window instance
};

// The bundle folder (".../QVSupport.app") holding `executable` three levels up, when its name
// is exactly "QVSupport.app".
std::optional<std::string> bundle_of(const std::string& executable);

// Agent side: runs the exchange for `action` with the window instance of `bundle`; may write
// "APPROVED" on `out` on the way and reads QVCore's go-ahead from `input`. Gives the final
// answer, or nothing when the exchange failed.
std::optional<std::string> approval_flow(Action action, const std::shared_ptr<Input>& input,
                                         int out);
std::optional<std::string> approval_flow_in(const std::string& bundle, Action action,
                                            const std::shared_ptr<Input>& input, int out,
                                            const ApprovalLimits& limits);

// The window instance: connects to `socket_path`, serves one request and exits. Gives the
// process's exit status.
int window_main(const std::optional<std::string>& socket_path);

}  // namespace qv::support
