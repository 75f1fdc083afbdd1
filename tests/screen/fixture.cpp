/*
 * Gives the desktop sharing tests their data and their view of other threads and processes. A
 * Scenario writes a shell script named after this process's id, and started() and helper() read
 * back the line the launched double leaves, so the Scenario must exist before the helper is
 * launched. gone() and children() then ask the kernel whether that helper was reaped. Waits on
 * other threads are polled up to a limit, except in input_settled(), which waits on a marker
 * action's outcome.
 */
#include "tests/screen/fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/child.h"
#include "common/net.h"
#include "core/src/input/injector.h"
#include "core/src/input/input.h"

namespace qv::screen::test {
namespace {
// As in QVCore: a write to a helper that has gone gives an error instead of ending the process.
const bool kBrokenPipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
}  // namespace

Bytes jpeg(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 31 + seed) & 0xff);
    b[0] = std::byte{0xFF};
    b[1] = std::byte{0xD8};
    b[n - 2] = std::byte{0xFF};
    b[n - 1] = std::byte{0xD9};
    return b;
}

std::vector<std::string> messages_within(channel::Channel& ch, std::chrono::milliseconds wait) {
    std::vector<std::string> out;
    // The wait starts afresh for each message: with 50 ms, three messages 40 ms apart are all
    // collected.
    while (*ch.readable(wait)) {
        auto m = ch.recv_bytes();
        if (!m) break;
        out.push_back(text(*m));
    }
    return out;
}

bool input_settled() {
    auto marker = input::peer_action("move 1 1");
    if (!marker) return false;
    // Already past its deadline: dropped, never carried out, once its turn comes.
    auto pending = input::inject(*marker, {}, qv::Instant{});
    return pending && pending->wait(std::chrono::milliseconds(5000)).has_value();
}

bool released(const std::shared_ptr<Screen>& screen) {
    // The pointer comes by reference, so this call adds no count of its own and 1 means the
    // caller's copy alone.
    return eventually([&] { return screen.use_count() == 1; });
}

std::string Scenario::dir() {
    auto d = qv::executable_dir();
    return d ? *d : std::string(".");
}

Scenario::Scenario(const std::string& body) {
    std::string pid = std::to_string(::getpid());
    script_ = dir() + "/scenario." + pid;
    started_ = dir() + "/started." + pid;
    // Process ids are reused: a file left by an earlier run would make helper() return a stale id.
    std::remove(started_.c_str());
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it becomes executable.
    std::ofstream(script_) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script_.c_str(), 0755);
}

Scenario::~Scenario() {
    std::remove(script_.c_str());
    std::remove(started_.c_str());
}

std::optional<std::string> Scenario::started() const {
    std::ifstream in(started_);
    std::string line;
    if (!std::getline(in, line) || line.empty()) return std::nullopt;
    return line;
}

std::optional<pid_t> Scenario::helper() const {
    std::optional<std::string> line;
    if (!eventually([&] { return (line = started()).has_value(); })) return std::nullopt;
    // stol stops at the first space, so "4321 a b" gives 4321.
    return static_cast<pid_t>(std::stol(*line));
}

bool gone(pid_t pid) {
    // Signal 0 delivers nothing and only checks existence. A zombie still accepts it, so this
    // holds only after the process is reaped.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::vector<pid_t> children() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may exit between the listing and this read; it is skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the command may hold spaces, so read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == self) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::string printf_bytes(const Bytes& b) {
    std::string out = "'";
    char buf[8];
    for (auto byte : b) {
        // Three digits each time keep a following byte from joining the escape: 0x01 then '1'
        // becomes \001\061.
        std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(byte));
        out += buf;
    }
    return out + "'";
}

}  // namespace qv::screen::test
