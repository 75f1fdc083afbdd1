// `QVCore --peer-mcp` itself, fed raw lines with no session program running (a fresh HOME): the
// exact bytes on standard output, nothing on standard error, exit status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/mcp/raw_cases.h"

namespace {

namespace fs = std::filesystem;

// The program is taken from the build directory compiled into the test. The string lives as long
// as the process, so the pointer run() takes from it stays valid up to the exec.
const std::string qvcore = std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/MacOS/QVCore";

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What one run of the program left behind. After a time-out both texts stay empty and the status
// stays -1.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when it did not exit normally in time
};

// Each test gets a directory of its own. Several runs in one test share its home, while the output
// files are truncated at the start of each run.
class McpProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a modifiable array.
        char dir[] = "/tmp/qv-mcp-program-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        work_ = dir;
        fs::create_directory(work_ / "home");
    }
    void TearDown() override { fs::remove_all(work_); }

    // Runs QVCore with `args`, standard input read from a file holding `input`.
    Outcome run(const std::vector<std::string>& args, const std::string& input) {
        { std::ofstream(work_ / "in", std::ios::binary) << input; }
        const std::string home = "HOME=" + (work_ / "home").string();
        // Input and output are plain files rather than pipes: the child meets the end of its input
        // by itself, and it cannot block on a full pipe while the parent is only waiting.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open((work_ / "in").c_str(), O_RDONLY);
            const int out = ::open((work_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((work_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // 126 marks a failed open and 127 a failed exec. Both reach the test as an exit status
            // other than the expected 0.
            if (in < 0 || out < 0 || err < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(qvcore.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // The environment is built from nothing, so variables of the test run do not leak into
            // the program. The sanitizer options are the exception, passed on when set.
            std::vector<std::string> env_strings{home, "PATH=/usr/bin:/bin"};
            for (const char* name :
                 {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
                if (const char* v = ::getenv(name))
                    env_strings.push_back(std::string(name) + "=" + v);
            }
            // The pointers are collected after the last string is added, because growing the
            // vector could move the strings and leave earlier pointers dangling.
            std::vector<char*> envp;
            for (std::string& e : env_strings) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int wstatus = 0;
        // WNOHANG returns 0 while the child still runs, which lets the loop watch the deadline
        // instead of blocking.
        while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &wstatus, 0);
                // The child has been killed and reaped by now, so no process outlives the test.
                // The failure is recorded without ending the test, and the caller gets status -1.
                ADD_FAILURE() << "QVCore --peer-mcp did not stop at the end of its input";
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A child ended by a signal keeps status -1, which differs from any real exit status.
        if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
        // The files are read after the child has ended, when its output is complete.
        outcome.out = read_file(work_ / "out");
        outcome.err = read_file(work_ / "err");
        return outcome;
    }

    fs::path work_;
};

// One process per case, so no case starts with the initialized state of another.
TEST_F(McpProgram, RawLines) {
    for (const mcp_test::RawCase& c : mcp_test::raw_cases()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run({"--peer-mcp"}, c.input);
        EXPECT_EQ(outcome.out, c.output);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
}

// The ping goes in without an initialize line before it and is still answered with an empty
// result.
TEST_F(McpProgram, FurtherArgumentsAreIgnored) {
    const Outcome outcome =
        run({"--peer-mcp", "extra", "--pair-local"}, mcp_test::req("1", "ping"));
    EXPECT_EQ(outcome.out, mcp_test::ok("1", "{}"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

}  // namespace
