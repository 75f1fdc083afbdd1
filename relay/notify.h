// The service manager's notification socket (systemd's sd_notify protocol, written here without
// a library): one datagram per state change to the AF_UNIX socket named by NOTIFY_SOCKET
// ("READY=1", "STOPPING=1", "WATCHDOG=1", "STATUS=…"), and the watchdog's interval from
// WATCHDOG_USEC (for this process only when WATCHDOG_PID names it). Without NOTIFY_SOCKET every
// call does nothing. Owned by the event loop; one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/fd.h"

namespace relay {

class Notifier {
  public:
    Notifier() = default;
    // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID. A socket name that is neither an
    // absolute path nor an abstract name ("@…"), or too long, is no socket.
    static Notifier from_environment();
    static Notifier to(std::string_view socket, std::optional<qv::Duration> watchdog);

    // Sends `state` (lines "NAME=value"); false when there is no socket or the send failed.
    bool send(std::string_view state);
    // How often the service manager wants to hear "WATCHDOG=1": half its time-out.
    std::optional<qv::Duration> keep_alive_interval() const { return interval_; }

  private:
    qv::Fd fd_;
    std::string address_;  // sun_path bytes, a leading NUL for an abstract name
    std::optional<qv::Duration> interval_;
};

// WATCHDOG_USEC as a time-out for process `self`, given WATCHDOG_PID (nothing when unset or
// naming another process); nothing for a value that is not a positive number.
std::optional<qv::Duration> watchdog_timeout(const char* usec, const char* pid, long self);

}  // namespace relay
