// The machine's CUPS for tests that switch it with `service cups` as root: one such test at a
// time (CTest resource lock "cups" within a run, and a file lock across test runs of several
// build trees); the state found at the start is put back at the end.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "common/child.h"

namespace qv::test {

inline int service_cups(const std::string& verb) {
    ChildOptions opts;
    opts.in = opts.out = opts.err = Stream::null;
    auto child = spawn({"/usr/sbin/service", "cups", verb}, opts);
    if (!child) return -1;
    auto st = wait_until(child->pid, now() + seconds(60));
    if (!st) {
        kill_and_reap(child->pid);
        return -1;
    }
    return *st;
}

inline bool cups_running() {
    return service_cups("status") == 0;
}
inline bool cups_start() {
    return service_cups("start") == 0 && cups_running();
}
inline bool cups_stop() {
    return service_cups("stop") == 0 && service_cups("status") == 3;
}

// Notes the state on construction and restores it when dropped.
class CupsState {
  public:
    CupsState() : lock_(::open("/tmp/qv-cups-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (lock_.valid()) ::flock(lock_.get(), LOCK_EX);
        was_running_ = cups_running();
    }
    ~CupsState() {
        if (cups_running() != was_running_) {
            if (was_running_) {
                cups_start();
            } else {
                cups_stop();
            }
        }
    }
    // Whether tests may switch CUPS here (root, and the service installed).
    static bool usable() {
        int st = service_cups("status");
        return ::geteuid() == 0 && (st == 0 || st == 3);
    }

  private:
    Fd lock_;  // closed, so released, only after the destructor has put the state back
    bool was_running_ = false;
};

}  // namespace qv::test
