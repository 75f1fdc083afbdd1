// Test harness of the host agent: a test copy of the helper bundle in a temporary folder
// (".../QVSupport.app/Contents/MacOS" holding a copy of QVSupport and a fixture QVConsent the
// test writes), and an agent process driven through its pipes. The test process is the
// subreaper of everything it starts, so detached window instances come back to it and are
// stopped by their own PID.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/lines.h"
#include "common/net.h"

namespace qv::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& path, const std::string& text, bool executable = false) {
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

inline pid_t parent_of(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return 0;
    return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

// Whether `pid` is a process this test started (directly, or below one it started), so that a
// recorded id that has since been reused by some other process is never touched.
inline bool ours(pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        pid = parent_of(pid);
        if (pid == ::getpid()) return true;
    }
    return false;
}

// Stops a process the test started, also one handed back to us as subreaper: SIGKILL, then
// reap it if it is our child now.
inline void stop_pid(pid_t pid) {
    if (pid <= 1 || pid == ::getpid() || !ours(pid)) return;
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, WNOHANG);
}

inline bool pid_alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    if (state == 'Z') {
        int status;
        ::waitpid(pid, &status, WNOHANG);
        return false;
    }
    return true;
}

// Waits until `pid` has gone (reaping it when it was handed to us).
inline bool wait_gone(pid_t pid, Duration limit) {
    Instant deadline = now() + limit;
    while (now() < deadline) {
        if (!pid_alive(pid)) return true;
        ::usleep(20000);
    }
    return false;
}

class TestBundle {
  public:
    TestBundle() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        char tmpl[] = "/tmp/qv-support-test.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        macos_ = root_ / "QVSupport.app" / "Contents" / "MacOS";
        fs::create_directories(macos_);
        fs::copy_file(QV_HELPERS_PATH "/QVSupport", macos_ / "QVSupport");
    }
    ~TestBundle() {
        for (pid_t pid : recorded_pids()) stop_pid(pid);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    const fs::path& macos() const { return macos_; }
    fs::path bundle() const { return root_ / "QVSupport.app"; }
    fs::path agent() const { return macos_ / agent_name_; }
    fs::path log() const { return root_ / "calls"; }

    // Writes the fixture QVConsent: a shell script whose body sees "$LOG" (the call log, one
    // line per call: "pid:ppid:args") and "$DIR" (the test folder).
    void consent(const std::string& body) {
        std::string script = "#!/bin/sh\nLOG='" + log().string() + "'\nDIR='" + root_.string() +
                             "'\nexport LOG DIR\necho \"$$:$PPID:$*\" >> \"$LOG\"\n" + body + "\n";
        write_text(macos_ / "QVConsent", script, true);
    }

    // Replaces the bundle's own executable by a fixture window instance; the agent then runs as
    // a copy under another name in the same folder.
    void window_instance(const std::string& body) {
        agent_name_ = "agent";
        fs::rename(macos_ / "QVSupport", macos_ / agent_name_);
        std::string script = "#!/bin/sh\nLOG='" + log().string() + "'\nDIR='" + root_.string() +
                             "'\nexport LOG DIR\necho \"$$:$PPID:window $*\" >> \"$LOG\"\n" + body +
                             "\n";
        write_text(macos_ / "QVSupport", script, true);
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(log()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The argument part of each logged call.
    std::vector<std::string> call_args() const {
        std::vector<std::string> out;
        for (const auto& line : calls()) {
            auto second = line.find(':', line.find(':') + 1);
            out.push_back(line.substr(second + 1));
        }
        return out;
    }
    std::vector<pid_t> recorded_pids() const {
        std::vector<pid_t> pids;
        for (const auto& line : calls()) {
            auto first = line.find(':');
            auto second = line.find(':', first + 1);
            pids.push_back(std::atoi(line.substr(0, first).c_str()));
            pids.push_back(std::atoi(line.substr(first + 1, second - first - 1).c_str()));
        }
        return pids;
    }

  private:
    fs::path root_, macos_;
    std::string agent_name_ = "QVSupport";
};

// One agent process with piped standard input and output.
// Starts the agent in a private mount namespace (root only) whose /sys/class is an empty
// scratch folder, holding one package power zone when `counter` is set: a power reading then
// goes the same way on machines with and without power counters. Give the result to
// AgentProcess as program and arguments: AgentProcess a(kUnshare, power_zone_args(...)).
// `first` is a shell command run before, in the same namespace.
inline constexpr const char* kUnshare = "/usr/bin/unshare";

// Waits up to `limit` for a fixture to write its process id into `file`; 0 when it did not.
inline pid_t pid_in(const fs::path& file, Duration limit = seconds(20)) {
    Instant deadline = now() + limit;
    while (now() < deadline) {
        std::ifstream in(file);
        long pid = 0;
        if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Whether process `pid` ends (or is only a zombie left to reap) within `limit`.
inline bool ends_within(pid_t pid, Duration limit) {
    Instant deadline = now() + limit;
    while (now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (!stat || close == std::string::npos || text.compare(close, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
inline std::vector<std::string> power_zone_args(const fs::path& agent, bool counter = true,
                                                const std::string& first = "true") {
    std::string script = first + " && mount -t tmpfs qv-sysclass /sys/class";
    if (counter) {
        script +=
            " && mkdir -p /sys/class/powercap/intel-rapl:0 /sys/class/powercap/intel-rapl:0:0"
            " && : > /sys/class/powercap/intel-rapl:0/energy_uj";
    }
    script += " && exec \"$0\"";
    return {"--mount", "--propagation", "private", "/bin/sh", "-c", script, agent.string()};
}

class AgentProcess {
  public:
    explicit AgentProcess(const fs::path& program, std::vector<std::string> args = {}) {
        ::signal(SIGPIPE, SIG_IGN);  // a write to an agent that has ended fails instead
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions options;
        options.err = Stream::null;
        auto child = spawn(argv, options);
        if (child) {
            pid_ = child->pid;
            in_ = std::move(child->in);
            out_ = std::move(child->out);
        }
    }
    ~AgentProcess() {
        if (pid_ > 0) kill_and_reap(pid_);
    }
    bool started() const { return pid_ > 0; }

    bool send(std::string_view bytes) { return net::write_all(in_.get(), bytes).ok(); }
    void close_input() { in_.reset(); }

    // The next line, without its line feed; nothing on end of output or time-out.
    std::optional<std::string> line(Duration wait = seconds(30)) {
        std::string l;
        Instant deadline = now() + wait;
        for (;;) {
            if (!wait_readable(out_.get(), deadline)) return std::nullopt;
            char c;
            ssize_t n = ::read(out_.get(), &c, 1);
            if (n <= 0) return std::nullopt;
            if (c == '\n') return l;
            l.push_back(c);
        }
    }
    // Everything until end of output (or the wait running out).
    std::string rest(Duration wait = seconds(30)) {
        std::string all;
        Instant deadline = now() + wait;
        for (;;) {
            if (!wait_readable(out_.get(), deadline)) return all;
            char buf[256];
            ssize_t n = ::read(out_.get(), buf, sizeof buf);
            if (n <= 0) return all;
            all.append(buf, static_cast<size_t>(n));
        }
    }
    std::optional<int> wait(Duration limit = seconds(30)) {
        auto st = wait_until(pid_, now() + limit);
        if (!st) return std::nullopt;
        pid_ = -1;
        return *st;
    }
    // Ends the agent at once, the way a crash or a kill from outside would.
    void kill() {
        if (pid_ > 0) kill_and_reap(pid_);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    Fd in_, out_;
};

}  // namespace qv::test
