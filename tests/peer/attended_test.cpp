// attended::request with fixture agents next to a test copy of the bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/child.h"
#include "common/lines.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Attended : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qv-bundle.XXXXXX";
        root_ = ::mkdtemp(dir);
        fs::create_directories(root_ + "/Contents/MacOS");
        fs::copy_file(std::string(QV_BUILD_DIR) + "/tests/peer/attended_probe",
                      root_ + "/Contents/MacOS/attended_probe");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Places a shell script as the host agent; DIR in it is the bundle's root.
    void agent(const std::string& body) {
        std::string dir = root_ + "/Contents/Helpers/QVSupport.app/Contents/MacOS";
        fs::create_directories(dir);
        std::ofstream(dir + "/QVSupport") << "#!/bin/bash\nDIR=" << root_ << "\n" << body << "\n";
        ::chmod((dir + "/QVSupport").c_str(), 0755);
    }
    std::string request(const std::string& word, const std::string& stop_file = "") {
        std::vector<std::string> argv{root_ + "/Contents/MacOS/attended_probe", word};
        if (!stop_file.empty()) argv.insert(argv.end(), {"stop-at", root_ + "/" + stop_file});
        qv::ChildOptions opt;
        opt.in = qv::Stream::null;
        auto c = qv::spawn(argv, opt);
        if (!c) return "<spawn>";
        qv::LineReader r(c->out.get());
        auto line = r.read_line(4096, qv::now() + 20s);
        (void)qv::wait_until(c->pid, qv::now() + 10s);
        return line ? *line : "<no answer>";
    }
    std::string file(const std::string& name) {
        std::ifstream in(root_ + "/" + name);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text;
    }
    std::string root_;
};

TEST_F(Attended, MissingAgentIsUnavailable) {
    EXPECT_EQ(request("SUMMARY"), "UNAVAILABLE");
    agent("echo SUMMARY 14.5 8 123 16384 100000 500000 1");
    EXPECT_EQ(request("CHECK"), "UNAVAILABLE");  // never handed to the agent
}

TEST_F(Attended, AnswersPassTrimmedAndOnlyWithStatusZero) {
    agent(
        "read w; echo \"$w\" > $DIR/word; printf '  SUMMARY 14.5 8 123 16384 100000 500000 1 "
        "\\t\\n'");
    EXPECT_EQ(request("SUMMARY"), "SUMMARY 14.5 8 123 16384 100000 500000 1");
    EXPECT_EQ(file("word"), "SUMMARY\n");
    agent("read w; echo DENIED; exit 1");
    EXPECT_EQ(request("SUMMARY"), "UNAVAILABLE");
    agent("read w; exit 0");  // no answer at all
    EXPECT_EQ(request("SUMMARY"), "UNAVAILABLE");
    agent("read w; printf '\\377\\376\\n'");  // not UTF-8
    EXPECT_EQ(request("SUMMARY"), "UNAVAILABLE");
}

TEST_F(Attended, GoAheadOnlyForPowerAndPrint) {
    // For SUMMARY, "APPROVED" is the answer itself: no go-ahead is written and the agent's input
    // stays open (a read of it waits, neither a line nor the end arrives).
    agent("read w; echo APPROVED; read -t 1 -r l; echo \"$? $l\" > $DIR/after");
    EXPECT_EQ(request("SUMMARY"), "APPROVED");
    EXPECT_EQ(file("after").substr(0, 2), "14");  // 142: timed out

    agent("read w; echo APPROVED; read -r l; echo \"$l\" > $DIR/after; echo POWER 1234");
    EXPECT_EQ(request("POWER"), "POWER 1234");
    EXPECT_EQ(file("after"), "CONTINUE\n");
}

TEST_F(Attended, StoppedSessionGetsNoGoAheadAndDropsTheAnswer) {
    agent(
        "read w; touch $DIR/stop; sleep 0.3; echo APPROVED; read -t 5 -r l; echo \"$? $l\" > "
        "$DIR/after; "
        "echo PRINT_STARTED");
    EXPECT_EQ(request("PRINT", "stop"), "UNAVAILABLE");
    EXPECT_EQ(file("after"), "1 \n");  // end of input at once: no go-ahead
}

TEST_F(Attended, SessionEndingWhileTheCustomerDecidesClosesTheAgentsInput) {
    // The agent is still waiting for its user (no line yet) when the session stops: its input
    // ends soon, which tells it the request is gone; what it answers then is dropped.
    for (const char* word : {"SUMMARY", "POWER"}) {
        agent("read w; touch $DIR/stop; read -t 10 -r l; echo \"$?\" > $DIR/after; echo DENIED");
        EXPECT_EQ(request(word, "stop"), "UNAVAILABLE") << word;
        EXPECT_EQ(file("after"), "1\n") << word;  // end of input, not the 10-second limit
    }
}

}  // namespace
