// Test fixtures for desktop sharing, beside the shared ones (bytes, channel pair): a clock the
// test drives, JPEG-shaped byte strings, and the test double of the screen helper. The double
// is a script named QVScreen next to the test executable (the bundle's own seam); it runs the
// scenario the test wrote for its own process (scenario.PID) and otherwise waits for its standard
// input to close.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "core/src/channel/channel.h"
#include "core/src/screen/screen.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/channel_pair.h"
#include "tests/fixtures/driven_clock.h"

namespace qv::screen::test {

using qv::test::bytes;
using qv::test::Bytes;
using qv::test::channel_pair;
using qv::test::ChannelPair;
using qv::test::DrivenClock;
using qv::test::text;

// n bytes starting FF D8 and ending FF D9 (n >= 4), the middle filled from `seed`.
Bytes jpeg(size_t n, uint8_t seed = 1);

// Waits up to `limit` for `done` to hold.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto until = qv::now() + limit;
    while (qv::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Every message that reaches `ch` within short waits of `wait`, as raw bytes, until one passes
// with nothing.
std::vector<std::string> messages_within(
    channel::Channel& ch, std::chrono::milliseconds wait = std::chrono::milliseconds(50));

// Waits until the injecting thread has dealt with every action handed to it so far (their
// outcomes told, and so counted or finished by their Screens): it carries out actions in order,
// so it is enough that a marker handed over now has its outcome. False if that takes over 5 s.
bool input_settled();

// Waits until the bridge threads of `screen` have let it go (the test holds the only reference).
bool released(const std::shared_ptr<Screen>& screen);

// The test double's scenario for this process: a /bin/sh script body run as QVScreen with its
// two arguments. The double writes "PID ARG1 ARG2" to started.PID before it runs it.
class Scenario {
  public:
    explicit Scenario(const std::string& body);
    ~Scenario();
    // "PID ARG1 ARG2" of the helper that last started, once it did.
    std::optional<std::string> started() const;
    // The helper's process id, once it started.
    std::optional<pid_t> helper() const;
    // The folder of the test executable, where QVScreen and the scenario live.
    static std::string dir();

  private:
    std::string script_, started_;
};

// True when no process with this id exists any more: neither running nor a zombie.
bool gone(pid_t pid);
// The processes whose parent is this process (running or zombie).
std::vector<pid_t> children();

// A sh printf argument that writes these bytes (octal escapes).
std::string printf_bytes(const Bytes& b);

}  // namespace qv::screen::test
