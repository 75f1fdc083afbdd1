// The bridge to the screen helper, with the test double of QVScreen next to this executable running
// a scenario per case. Every case checks that the helper is gone afterwards (reaped, no zombie,
// not left running) and that both bridge threads let the Screen go.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/lines.h"
#include "core/src/screen/screen.h"
#include "core/src/screen_helper/helper.h"
#include "tests/screen/fixture.h"

namespace qv::screen::test {
namespace {

using namespace std::chrono_literals;

// Prints `records` (sh printf format), then waits for standard input to close with its standard
// output still open: a helper that stays, so any end of the session comes from the bridge.
std::string then_stay(const std::string& records) {
    return "printf '" + records + "'\nexec cat 3>&1 > /dev/null";
}

std::string padded_ready(size_t line_bytes) {
    // "READY " + zeros + "1": a valid display number 1 spelled out to the given length.
    return "READY " + std::string(line_bytes - 7, '0') + "1";
}

struct Ended {
    std::string status;
    Data data;
};

// Launches `screen` with `scenario` (unless it runs already), waits for it to end by itself, and
// checks the clean-up.
Ended run_to_end(const std::shared_ptr<Screen>& screen, const Scenario& scenario,
                 bool launch = true) {
    if (launch) screen->launch();
    auto helper = scenario.helper();
    EXPECT_TRUE(helper.has_value()) << "the helper did not start";
    bool ended = eventually([&] { return screen->finished(); }, 10s);
    EXPECT_TRUE(ended) << "the session did not end by itself";
    if (!ended) screen->finish("test gave up", codes::kDesktopEnded);
    EXPECT_TRUE(released(screen)) << "a bridge thread still holds the Screen";
    if (helper) {
        EXPECT_TRUE(gone(*helper)) << "helper " << *helper << " left behind";
    }
    EXPECT_TRUE(children().empty()) << "a child process is left";
    return {screen->status(), screen->snapshot()};
}

// Ends a running session from outside and checks the clean-up.
void end_and_check(const std::shared_ptr<Screen>& screen, const Scenario& scenario) {
    auto helper = scenario.helper();
    ASSERT_TRUE(helper.has_value());
    screen->finish(kEndedLocallyText, codes::kDesktopEnded);
    EXPECT_TRUE(released(screen));
    EXPECT_TRUE(gone(*helper)) << "helper " << *helper << " left behind";
    EXPECT_TRUE(children().empty()) << "a child process is left";
    EXPECT_EQ(screen->status(), "Desktop terminato localmente");
}

TEST(Bridge, HelperArguments) {
    struct Case {
        Side side;
        Access access;
        std::string args;
    } cases[] = {
        {Side::host, Access::control, "host manual"},
        {Side::host, Access::view, "host view"},
        {Side::viewer, Access::control, "viewer manual"},
        {Side::viewer, Access::view, "viewer view"},
    };
    for (const auto& c : cases) {
        Scenario idle("exec cat 3>&1 > /dev/null");
        auto s = Screen::create(1, c.side, c.access);
        s->launch();
        ASSERT_TRUE(idle.helper().has_value());
        auto started = *idle.started();
        EXPECT_EQ(started.substr(started.find(' ') + 1), c.args);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(s->finished()) << "the helper stays until the session ends";
        end_and_check(s, idle);
    }
}

TEST(Bridge, HostRecordsThatEndTheSession) {
    struct Case {
        const char* name;
        std::string body;
        std::string_view status;
    } cases[] = {
        {"display zero", then_stay("READY 0\\n"), kEndedText},
        {"negative display", then_stay("READY -1\\n"), kEndedText},
        {"display over 32 bits", then_stay("READY 4294967296\\n"), kEndedText},
        {"display with a trailing space", then_stay("READY 1 \\n"), kEndedText},
        {"frame over the limit, not read", then_stay("J 900001\\n"), kEndedText},
        {"empty frame", then_stay("J 0\\n"), kEndedText},
        {"frame that is not a JPEG", then_stay("J 4\\nABCD"), kEndedText},
        {"error with a carriage return", then_stay("ERROR\\r\\n"), kEndedText},
        {"error", then_stay("ERROR\\n"), kPermissionsText},
        {"no accessibility", then_stay("NOAX\\n"), kAccessibilityText},
        {"refused by the system's dialog", then_stay("REFUSED\\n"), kRefusedBySystemText},
        {"no remote input on this desktop", then_stay("NOINPUT\\n"), kNoRemoteInputText},
        {"empty line", then_stay("\\n"), kEndedText},
        {"unknown record", then_stay("HELLO\\n"), kEndedText},
        {"not UTF-8", then_stay("\\303\\050\\n"), kEndedText},
        {"line of 1023 bytes", then_stay(padded_ready(1023) + "\\n"), kEndedText},
        {"short frame body", "printf 'J 10\\n\\377\\330\\377\\331'\nexit 0", kEndedText},
        {"silent exit", "exit 0", kEndedText},
        {"killed by a signal", "kill -9 $$", kEndedText},
    };
    for (const auto& c : cases) {
        Scenario scenario(c.body);
        auto s = Screen::create(1, Side::host, Access::view);
        auto ended = run_to_end(s, scenario);
        EXPECT_EQ(ended.status, c.status) << c.name;
        EXPECT_FALSE(ended.data.accepted) << c.name;
        EXPECT_EQ(ended.data.latest, 0u) << c.name;
    }
}

TEST(Bridge, HostFramesReachTheScreen) {
    struct Case {
        const char* name;
        std::string body;
        uint32_t display;
        uint64_t frames;
        size_t last_size;
    } cases[] = {
        {"one frame", then_stay("READY 1\\nJ 4\\n\\377\\330\\377\\331"), 1, 1, 4},
        {"largest display, leading plus",
         then_stay("READY +4294967295\\nJ +4\\n\\377\\330\\377\\331"), 4294967295u, 1, 4},
        {"line of 1022 bytes", then_stay(padded_ready(1022) + "\\n"), 1, 0, 0},
        {"largest frame straight after its line",
         "printf 'READY 9\\nJ 4\\n\\377\\330\\377\\331J 900000\\n\\377\\330'\n"
         "head -c 899996 /dev/zero\nprintf '\\377\\331'\nexec cat 3>&1 > /dev/null",
         9, 2, 900000},
    };
    for (const auto& c : cases) {
        Scenario scenario(c.body);
        auto s = Screen::create(1, Side::host, Access::view);
        s->launch();
        ASSERT_TRUE(eventually([&] {
            auto d = s->snapshot();
            return d.accepted && d.latest == c.frames;
        })) << c.name;
        auto d = s->snapshot();
        EXPECT_EQ(d.display, c.display) << c.name;
        EXPECT_EQ(d.recent.size(), c.frames) << c.name;
        if (c.frames > 0) {
            ASSERT_TRUE(d.pending.has_value()) << c.name;
            EXPECT_EQ(d.pending->number, c.frames);
            EXPECT_EQ(d.pending->jpeg.size(), c.last_size);
            EXPECT_TRUE(valid(d.pending->jpeg));
        }
        EXPECT_EQ(s->status(), "Stai condividendo · sola visione · 0 immagini · 0 input");
        EXPECT_FALSE(s->finished()) << c.name;
        end_and_check(s, scenario);
    }
}

TEST(Bridge, HelperGetsTheDefaultBrokenPipeAction) {
    // This process ignores the broken-pipe signal, as QVCore does; the helper must not inherit
    // that. It reports consent only when the signal's bit (13, mask 0x1000) is clear.
    ASSERT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    Scenario scenario(
        "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
        "if [ $(( 0x$ignored & 0x1000 )) -eq 0 ]; then printf 'READY 1\\n'; else printf "
        "'ERROR\\n'; fi\n"
        "exec cat 3>&1 > /dev/null");
    auto s = Screen::create(1, Side::host, Access::view);
    s->launch();
    ASSERT_TRUE(eventually([&] { return s->snapshot().accepted || s->finished(); }));
    EXPECT_TRUE(s->snapshot().accepted) << s->status();
    end_and_check(s, scenario);
}

TEST(Bridge, ReaderEndsWithTheSessionWhenTheOutputStaysOpen) {
    // A process of the helper's own keeps its output open after the helper is killed: the reader
    // still lets the Screen go once the session has ended.
    std::string keeper_file = Scenario::dir() + "/keeper." + std::to_string(::getpid());
    Scenario scenario("sleep 30 &\necho $! > '" + keeper_file + "'\n" + then_stay("READY 1\\n"));
    auto s = Screen::create(1, Side::host, Access::view);
    s->launch();
    ASSERT_TRUE(eventually([&] { return s->snapshot().accepted; }));
    s->finish(kEndedLocallyText, codes::kDesktopEnded);
    EXPECT_TRUE(released(s));
    std::ifstream in(keeper_file);
    pid_t keeper = 0;
    in >> keeper;
    ASSERT_GT(keeper, 0);
    ::kill(keeper, SIGKILL);  // an orphan by now, reaped by the system
    std::remove(keeper_file.c_str());
}

// A host helper that carries out the input itself (through the desktop portal) says "PORTAL":
// the session's input then goes to it as event lines, one action at a time, and counts once the
// helper answers "INPUT 1"; "INPUT 0" ends the session as any input that cannot be carried out.
TEST(Bridge, InputGoesToAHelperThatCarriesItOut) {
    for (const char* answer : {"1", "0"}) {
        SCOPED_TRACE(answer);
        const std::string lines_file = Scenario::dir() + "/lines." + std::to_string(::getpid());
        std::remove(lines_file.c_str());
        Scenario scenario(
            "printf 'PORTAL\\nREADY 7\\n'\n"
            "while IFS= read -r line; do\n"
            "  echo \"$line\" >> '" +
            lines_file +
            "'\n"
            "  [ \"$line\" = 'I .' ] && printf 'INPUT " +
            answer +
            "\\n'\n"
            "done\n"
            "exec cat 3>&1 > /dev/null");
        auto link = channel_pair();
        auto s = Screen::create(1, Side::host, Access::control);
        s->launch();
        ASSERT_TRUE(eventually([&] { return s->snapshot().accepted || s->finished(); }));
        ASSERT_TRUE(s->capture(jpeg(8)).ok());
        ASSERT_TRUE(s->flush(link.near).ok());
        ASSERT_TRUE(s->receive("A 1", link.near).ok());
        ASSERT_TRUE(s->receive("I 1 click 0 65535", link.near).ok());
        if (answer[0] == '1') {
            ASSERT_TRUE(eventually([&] { return s->snapshot().inputs == 1 || s->finished(); }));
            EXPECT_EQ(s->status(), "Stai condividendo · controllo · 1 immagini · 1 input");
        } else {
            ASSERT_TRUE(eventually([&] { return s->finished(); }));
            EXPECT_EQ(s->status(), kInputFailedText);
        }
        std::ifstream in(lines_file);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, "I M 0 65535\nI B 272 1\nI B 272 0\nI .\n");
        std::remove(lines_file.c_str());
        if (!s->finished()) end_and_check(s, scenario);
    }
}

TEST(Bridge, MissingHelper) {
    // A copy of the session side in a folder without QVScreen.
    qv::ChildOptions options;
    options.in = qv::Stream::null;
    auto child = qv::spawn({QV_BUILD_DIR "/tests/screen/lonely/screen_lonely_core"}, options);
    ASSERT_TRUE(child.ok());
    qv::LineReader reader(child->out.get());
    auto line = reader.read_line(1024, qv::now() + 10s);
    auto status = qv::wait_until(child->pid, qv::now() + 10s);
    if (!status) qv::kill_and_reap(child->pid);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, "Desktop non disponibile · No such file or directory");
    EXPECT_EQ(status.ok() ? *status : -1, 0);
}

// The two computers' Screens joined by a channel pair; the test carries messages across the way
// the session loop does, by flush on one side and receive on the other.
class ViewerBridge : public ::testing::Test {
  protected:
    static constexpr qv::u128 kId = 77;

    // Delivers everything the host side has ready to the viewer Screen.
    void host_to_viewer() {
        ASSERT_TRUE(host->flush(link.near).ok());
        while (*link.far.readable(50ms)) {
            auto m = link.far.recv();
            ASSERT_TRUE(m.ok());
            ASSERT_EQ(m->rfind("D 77 ", 0), 0u) << *m;
            ASSERT_TRUE(viewer->receive(m->substr(5), link.far).ok()) << *m;
        }
    }
    std::vector<std::string> viewer_sends() {
        std::vector<std::string> out;
        EXPECT_TRUE(viewer->flush(link.far).ok());
        while (*link.near.readable(50ms)) {
            auto m = link.near.recv();
            if (!m) break;
            out.push_back(*m);
        }
        return out;
    }

    ChannelPair link = channel_pair();
    std::shared_ptr<Screen> host = Screen::create(kId, Side::host, Access::view);
    std::shared_ptr<Screen> viewer = Screen::create(kId, Side::viewer, Access::control);
};

TEST_F(ViewerBridge, FramesGoToTheHelperAndItsLinesComeBack) {
    std::string frame_file = Scenario::dir() + "/frame." + std::to_string(::getpid());
    std::remove(frame_file.c_str());
    // The viewer double reads one frame record, keeps the frame, then acknowledges it, prints two
    // lines that are neither acknowledgements nor input, and one input command.
    Scenario scenario(
        "IFS= read -r line\n"
        "n=${line%% *}\n"
        "len=${line#* }\n"
        "head -c \"$len\" > '" +
        frame_file +
        "'\n"
        "printf 'A %s\\nA x\\nREADY 3\\nclick 10 10\\n' \"$n\"\n"
        "exec cat 3>&1 > /dev/null");
    auto frame = jpeg(70000, 5);
    host->accept();
    ASSERT_TRUE(host->capture(frame).ok());
    host_to_viewer();  // "OK" starts the viewer helper, then frame 1

    ASSERT_TRUE(scenario.helper().has_value());
    ASSERT_TRUE(eventually([&] { return viewer->snapshot().outbox.size() >= 2; }));
    std::this_thread::sleep_for(50ms);  // anything the helper printed after it has arrived
    auto sent = viewer_sends();
    EXPECT_EQ(sent, (std::vector<std::string>{"D 77 A 1", "D 77 I 1 click 10 10"}));
    std::ifstream in(frame_file, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, text(frame));
    std::remove(frame_file.c_str());

    ASSERT_TRUE(host->receive("A 1", link.near).ok());
    EXPECT_EQ(host->status(), "Stai condividendo · sola visione · 1 immagini · 0 input");
    EXPECT_EQ(viewer->status(), "Desktop remoto · controllo · 1 immagini · 0 input");

    // The end from the other computer stops the helper.
    auto helper = *scenario.helper();
    ASSERT_TRUE(viewer->receive("END", link.far).ok());
    EXPECT_TRUE(released(viewer));
    EXPECT_TRUE(gone(helper));
    EXPECT_EQ(viewer->status(), "Desktop chiuso dall’altro computer");
}

TEST_F(ViewerBridge, HelperThatClosesWhileAFrameIsWritten) {
    Scenario scenario("head -c 100 > /dev/null\nexit 0");
    host->accept();
    ASSERT_TRUE(host->capture(jpeg(kMaxFrame)).ok());
    host_to_viewer();  // "OK" starts the helper, the frame follows
    auto ended = run_to_end(viewer, scenario, false);
    EXPECT_TRUE(ended.status == "Desktop terminato" ||
                ended.status == "Desktop non disponibile · Broken pipe")
        << ended.status;
}

TEST_F(ViewerBridge, HelperThatStopsReadingDoesNotHoldTheSession) {
    // The helper never reads its input: the frame write cannot complete, yet ending the session
    // still stops the helper at once.
    Scenario scenario("exec sleep 60");
    host->accept();
    ASSERT_TRUE(host->capture(jpeg(kMaxFrame)).ok());
    host_to_viewer();
    ASSERT_TRUE(scenario.helper().has_value());
    ASSERT_TRUE(eventually([&] { return !viewer->snapshot().pending.has_value(); }))
        << "the bridge takes the frame";
    std::this_thread::sleep_for(100ms);
    end_and_check(viewer, scenario);
}

}  // namespace
}  // namespace qv::screen::test
