// The screen session object over a real channel pair: the test's end of the pair plays the other
// computer, a driven clock plays time. Host input runs without a display here (it fails); the
// successful path is in screen_input_test.
#include "core/src/screen/screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/screen/fixture.h"

namespace qv::screen::test {
namespace {

using namespace std::chrono_literals;
constexpr qv::u128 kId = (qv::u128{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
const std::string kPrefix = "D " + qv::to_decimal(kId) + " ";

bool is_invalid(const qv::Result<void>& r) {
    return !r && qv::is(r.error(), qv::errc::invalid_data);
}

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("DISPLAY"); }

    std::shared_ptr<Screen> make(Side side, Access access) {
        return Screen::create(kId, side, access, clock.fn());
    }

    // Every message at the test's end, as raw bytes: flush has written them all to the channel
    // by the time it returns, so none is waited for.
    std::vector<std::string> far_messages() { return messages_within(link.far, 0ms); }
    bool near_empty() { return !*link.near.readable(20ms); }

    // The test's end sends the pieces of a frame (in a thread: they may exceed the socket buffer).
    std::future<void> send_pieces(std::vector<Bytes> pieces) {
        return std::async(std::launch::async, [this, pieces = std::move(pieces)] {
            for (const auto& p : pieces) ASSERT_TRUE(link.far.send_bytes(p).ok());
        });
    }
    static std::vector<Bytes> cut(const Bytes& all, std::vector<size_t> sizes) {
        std::vector<Bytes> out;
        size_t at = 0;
        for (size_t n : sizes) {
            out.emplace_back(all.begin() + static_cast<long>(at),
                             all.begin() + static_cast<long>(at + n));
            at += n;
        }
        return out;
    }

    // An accepted host that has sent and had acknowledged frames 1..n.
    std::shared_ptr<Screen> host_acked(Access access, uint64_t n) {
        auto s = make(Side::host, access);
        s->select(7);
        s->accept();
        for (uint64_t i = 1; i <= n; ++i) {
            EXPECT_TRUE(s->capture(jpeg(8, static_cast<uint8_t>(i))).ok());
            EXPECT_TRUE(s->flush(link.near).ok());
            far_messages();
            EXPECT_TRUE(s->receive("A " + std::to_string(i), link.near).ok());
        }
        return s;
    }

    // An accepted viewer (accepted directly, without starting a helper).
    std::shared_ptr<Screen> viewer(Access access) {
        auto s = make(Side::viewer, access);
        s->accept();
        return s;
    }

    // Delivers frame n of `size` bytes to viewer `s` and lets the helper take it and show it.
    void show(const std::shared_ptr<Screen>& s, uint64_t n, size_t size = 8) {
        auto f = send_pieces({jpeg(size)});
        ASSERT_TRUE(
            s->receive("F " + std::to_string(n) + " " + std::to_string(size), link.near).ok());
        f.get();
        ASSERT_TRUE(s->next().has_value());
        s->displayed(n);
    }

    ChannelPair link = channel_pair();
    DrivenClock clock;
};

TEST(ScreenJpeg, ValidAndCapture) {
    struct Case {
        Bytes bytes;
        bool ok;
    } cases[] = {
        {bytes("\xFF"), false},
        {bytes("\xFF\xD8"), false},
        {bytes("\xFF\xD8\xFF\xD9"), true},
        {bytes("\xFF\xD9"), false},
        {bytes("\xD8\xFF\xFF\xD9"), false},
        {bytes("\xFF\xD8\xFF\xD8"), false},
        {jpeg(kMaxFrame), true},
        {jpeg(kMaxFrame + 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid(c.bytes), c.ok) << c.bytes.size();
        auto host = Screen::create(1, Side::host, Access::view);
        EXPECT_EQ(host->capture(c.bytes).ok(), c.ok) << c.bytes.size();
        auto d = host->snapshot();
        EXPECT_EQ(d.latest, c.ok ? 1u : 0u);
        EXPECT_EQ(d.pending.has_value(), c.ok);
    }
    // The viewer never captures.
    auto viewer = Screen::create(1, Side::viewer, Access::view);
    EXPECT_FALSE(viewer->capture(bytes("\xFF\xD8\xFF\xD9")).ok());
    EXPECT_EQ(viewer->snapshot().latest, 0u);
}

TEST_F(ScreenTest, HostAnnouncesConsentThenSendsOneFrameInPieces) {
    auto s = make(Side::host, Access::view);
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_TRUE(far_messages().empty()) << "nothing before consent";

    s->select(3);
    s->accept();
    auto frame = jpeg(65000);
    ASSERT_TRUE(s->capture(frame).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    auto got = far_messages();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], kPrefix + "OK");
    EXPECT_EQ(got[1], kPrefix + "F 1 65000");
    EXPECT_EQ(got[2].size(), 32000u);
    EXPECT_EQ(got[3].size(), 32000u);
    EXPECT_EQ(got[4].size(), 1000u);
    EXPECT_EQ(got[2] + got[3] + got[4], text(frame));

    // One frame in flight: a newer capture waits for the acknowledgement.
    ASSERT_TRUE(s->capture(jpeg(10)).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_TRUE(far_messages().empty());
    ASSERT_TRUE(s->receive("A 1", link.near).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    got = far_messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kPrefix + "F 2 10");
    EXPECT_EQ(s->status(), "Stai condividendo · sola visione · 1 immagini · 0 input");
}

TEST_F(ScreenTest, TwoCapturesBeforeFlushSendOnlyTheSecond) {
    auto s = make(Side::host, Access::view);
    s->accept();
    ASSERT_TRUE(s->capture(jpeg(6, 1)).ok());
    ASSERT_TRUE(s->capture(jpeg(6, 2)).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    auto got = far_messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], kPrefix + "F 2 6");
    EXPECT_EQ(got[2], text(jpeg(6, 2)));
    auto d = s->snapshot();
    ASSERT_EQ(d.recent.size(), 2u);
    EXPECT_EQ(d.recent[0].first, 1u);
    EXPECT_EQ(d.recent[1].first, 2u);
    EXPECT_EQ(d.sent, 2u);
}

TEST_F(ScreenTest, RecentKeepsTheLastTwelveCaptures) {
    auto s = make(Side::host, Access::view);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(s->capture(jpeg(4)).ok());
    auto d = s->snapshot();
    ASSERT_EQ(d.recent.size(), kRecent);
    EXPECT_EQ(d.recent.front().first, 9u);
    EXPECT_EQ(d.recent.back().first, 20u);
}

TEST_F(ScreenTest, AcknowledgementRules) {
    // sent 2 and acked 1, then each message in turn.
    auto s = host_acked(Access::view, 1);
    ASSERT_TRUE(s->capture(jpeg(8)).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    far_messages();
    ASSERT_EQ(s->snapshot().sent, 2u);

    struct Step {
        std::string message;
        bool ok;
    } steps[] = {
        {"A 3", false},  {"A 1", false},  {"A x", false}, {"A ", false},
        {"A 2 ", false}, {"A -2", false}, {"A +2", true}, {"A 2", false},
    };
    for (const auto& step : steps) {
        auto r = s->receive(step.message, link.near);
        if (step.ok) {
            EXPECT_TRUE(r.ok()) << step.message;
        } else {
            EXPECT_TRUE(is_invalid(r)) << step.message;
        }
    }
    EXPECT_EQ(s->snapshot().acked, 2u);

    // The viewer never takes acknowledgements.
    auto v = viewer(Access::view);
    EXPECT_TRUE(is_invalid(v->receive("A 1", link.near)));
}

TEST_F(ScreenTest, ViewerReadsFramePiecesExactly) {
    struct Case {
        std::vector<size_t> pieces;
        bool ok;
    } cases[] = {
        {{32000, 32000, 1000}, true},
        {{31999, 32000, 1001}, false},
        {{32000, 31000, 2000}, false},
    };
    for (const auto& c : cases) {
        auto s = viewer(Access::view);
        auto frame = jpeg(65000);
        auto sender = send_pieces(cut(frame, c.pieces));
        auto r = s->receive("F 3 65000", link.near);
        sender.get();
        if (c.ok) {
            ASSERT_TRUE(r.ok());
            auto f = s->next();
            ASSERT_TRUE(f.has_value());
            EXPECT_EQ(f->number, 3u);
            EXPECT_EQ(f->jpeg, frame);
            EXPECT_EQ(s->snapshot().latest, 3u);
        } else {
            EXPECT_TRUE(is_invalid(r));
            // A failed channel is dropped by its owner; start the next case on a fresh pair.
            link = channel_pair();
        }
    }
}

TEST_F(ScreenTest, BadFrameHeadersReadNothing) {
    const char* headers[] = {"F 3 3", "F 3 900001", "F 3 0", "F x 10", "F 3", "F 3 ", "F 3 10 1"};
    for (const char* header : headers) {
        auto s = viewer(Access::view);
        ASSERT_TRUE(link.far.send_bytes(bytes("\xFF\xD8\xFF\xD9")).ok());
        EXPECT_TRUE(is_invalid(s->receive(header, link.near))) << header;
        auto left = link.near.recv_bytes();
        ASSERT_TRUE(left.ok()) << header;
        EXPECT_EQ(left->size(), 4u) << header << ": the piece is still there";
    }
    // A frame header sent to the host side is refused before anything is read.
    auto host = make(Side::host, Access::view);
    host->accept();
    ASSERT_TRUE(link.far.send_bytes(bytes("\xFF\xD8\xFF\xD9")).ok());
    EXPECT_TRUE(is_invalid(host->receive("F 1 4", link.near)));
    EXPECT_EQ(link.near.recv_bytes()->size(), 4u);
}

TEST_F(ScreenTest, ViewerFrameChecksAfterReading) {
    struct Case {
        const char* name;
        uint64_t number;
        Bytes body;
        bool take_first;  // whether the helper took the previous frame
    } cases[] = {
        {"number not above latest", 5, jpeg(8), true},
        {"number below latest", 4, jpeg(8), true},
        {"not a JPEG", 6, Bytes(8, std::byte{0x11}), true},
        {"previous frame still pending", 6, jpeg(8), false},
    };
    for (const auto& c : cases) {
        auto s = viewer(Access::view);
        auto first = send_pieces({jpeg(8)});
        ASSERT_TRUE(s->receive("F 5 8", link.near).ok()) << c.name;
        first.get();
        if (c.take_first) {
            ASSERT_TRUE(s->next().has_value());
        }
        auto second = send_pieces({c.body});
        auto r = s->receive("F " + std::to_string(c.number) + " 8", link.near);
        second.get();
        EXPECT_TRUE(is_invalid(r)) << c.name;
        EXPECT_TRUE(near_empty()) << c.name << ": the bytes were read";
        EXPECT_EQ(s->snapshot().latest, 5u) << c.name;
    }
}

TEST_F(ScreenTest, FrameBeforeConsentOrAfterEnd) {
    // Before "OK" a frame is a violation; after the end it is read in full and dropped.
    auto waiting = make(Side::viewer, Access::view);
    auto f1 = send_pieces(cut(jpeg(40000), {32000, 8000}));
    EXPECT_TRUE(is_invalid(waiting->receive("F 1 40000", link.near)));
    f1.get();
    EXPECT_TRUE(near_empty());

    auto ended = viewer(Access::view);
    ended->finish("x", codes::kDesktopEnded);
    auto f2 = send_pieces(cut(jpeg(40000), {32000, 8000}));
    EXPECT_TRUE(ended->receive("F 1 40000", link.near).ok());
    f2.get();
    EXPECT_TRUE(near_empty());
    EXPECT_FALSE(ended->next().has_value());
}

TEST_F(ScreenTest, FrameTimeLimitFromHeaderToLastPiece) {
    // The clock moves by `step` on every reading after the first: pieces at 1, 2 and 3 steps.
    struct Case {
        std::chrono::milliseconds step;
        bool ok;
    } cases[] = {{2000ms, true}, {2001ms, false}};
    for (const auto& c : cases) {
        qv::Instant t{};
        bool first = true;
        Now clock = [&] {
            if (!first) t += c.step;
            first = false;
            return t;
        };
        auto frame = jpeg(65000);
        auto sender = send_pieces(cut(frame, {32000, 32000, 1000}));
        auto r = read_frame(messages::make(messages::Kind::frame, 9, 65000), link.near, clock);
        sender.get();
        ASSERT_EQ(r.ok(), c.ok) << c.step.count();
        if (c.ok) {
            EXPECT_EQ(r->number, 9u);
            EXPECT_EQ(r->jpeg, frame);
        } else {
            EXPECT_TRUE(qv::is(r.error(), qv::errc::invalid_data));
            link = channel_pair();
        }
    }
}

TEST_F(ScreenTest, ChannelErrorsPassUnchanged) {
    auto s = viewer(Access::view);
    ASSERT_TRUE(link.far.send_bytes(jpeg(32000)).ok());
    { auto drop = std::move(link.far); }
    auto r = s->receive("F 1 40000", link.near);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(qv::is(r.error(), qv::errc::unexpected_eof)) << r.error().message();
}

// Whether the desktop session ends within `limit`: input is carried out on the injecting thread,
// which ends it when the input fails.
// Whether the host input handed over so far ends the session, once the injecting thread has
// dealt with all of it.
bool finishes(const std::shared_ptr<Screen>& s) {
    EXPECT_TRUE(input_settled());
    return s->finished();
}

TEST_F(ScreenTest, HostInputRules) {
    struct Case {
        const char* name;
        Access access;
        std::string message;
        bool ok;
        bool ends;  // the desktop session ends (the input could not be executed)
    } cases[] = {
        {"frame zero", Access::control, "I 0 click 1 1", true, false},
        {"move on an older frame", Access::control, "I 4 move 1 1", true, false},
        {"click on an older frame, no display", Access::control, "I 4 click 1 1", true, true},
        {"text on an older frame, no display", Access::control, "I 1 text a", true, true},
        {"newer frame", Access::control, "I 6 click 1 1", true, false},
        {"move on a newer frame", Access::control, "I 6 move 1 1", true, false},
        {"not an input command", Access::control, "I 5 jump", false, false},
        {"no frame number", Access::control, "I click 1 1", false, false},
        {"no command", Access::control, "I 5", false, false},
        {"view only", Access::view, "I 5 click 1 1", false, false},
        {"view only, frame zero", Access::view, "I 0 click 1 1", false, false},
        {"current frame, no display to inject into", Access::control, "I 5 click 1 1", true, true},
    };
    for (const auto& c : cases) {
        auto s = host_acked(c.access, 5);
        auto r = s->receive(c.message, link.near);
        if (c.ok) {
            EXPECT_TRUE(r.ok()) << c.name;
        } else {
            EXPECT_TRUE(is_invalid(r)) << c.name;
        }
        EXPECT_EQ(finishes(s), c.ends) << c.name;
        if (c.ends) {
            EXPECT_EQ(s->status(), kInputFailedText);
        }
        EXPECT_EQ(s->snapshot().inputs, 0u) << c.name;
        EXPECT_TRUE(s->snapshot().outbox.empty()) << c.name;
    }
}

TEST_F(ScreenTest, HostInputNeedsAFreshCaptureOnlyForPointerMoves) {
    // Frame 5 was captured at the start; a pointer move on it counts only while it is under
    // 1.5 s old. Everything else the technician did is carried out however old the frame is.
    struct Case {
        std::chrono::milliseconds age;
        const char* command;
        bool executed;
    } cases[] = {
        {1499ms, "move 1 1", true},      {1500ms, "move 1 1", false},
        {1500ms, "click 1 1", true},     {30000ms, "text ciao", true},
        {30000ms, "key Enter", true},    {30000ms, "shortcut primary 67", true},
        {30000ms, "drag 1 1 9 9", true}, {30000ms, "down 1 1", true},
    };
    for (const auto& c : cases) {
        auto s = host_acked(Access::control, 5);
        clock.advance(c.age);
        ASSERT_TRUE(s->receive(std::string("I 5 ") + c.command, link.near).ok());
        // Without a display, an input that is executed ends the desktop session.
        EXPECT_EQ(finishes(s), c.executed) << c.command << " after " << c.age.count() << " ms";
    }
}

TEST_F(ScreenTest, InputCountOnTheViewer) {
    auto s = viewer(Access::control);
    ASSERT_TRUE(s->receive("E 3", link.near).ok());
    ASSERT_TRUE(s->receive("E +4", link.near).ok());
    EXPECT_EQ(s->status(), "Desktop remoto · controllo · 0 immagini · 4 input");
    EXPECT_TRUE(is_invalid(s->receive("E x", link.near)));
    EXPECT_TRUE(is_invalid(s->receive("E ", link.near)));
    EXPECT_TRUE(is_invalid(viewer(Access::view)->receive("E 1", link.near)));
    EXPECT_TRUE(is_invalid(host_acked(Access::control, 0)->receive("E 1", link.near)));
}

TEST_F(ScreenTest, OtherMessagesBeforeConsentAreIgnoredAfterAreViolations) {
    const char* messages[] = {"Z", "ZZ 1", "A 1", "I 1 click 1 1", "E 1", "OKAY", "ok", ""};
    for (const char* m : messages) {
        EXPECT_TRUE(make(Side::host, Access::control)->receive(m, link.near).ok()) << m;
        EXPECT_TRUE(make(Side::viewer, Access::control)->receive(m, link.near).ok()) << m;
    }
    for (const char* m : {"Z", "ZZ 1", "OKAY", ""}) {
        EXPECT_TRUE(is_invalid(host_acked(Access::control, 0)->receive(m, link.near))) << m;
        EXPECT_TRUE(is_invalid(viewer(Access::control)->receive(m, link.near))) << m;
    }
    // "OK" on the host: ignored while waiting, a violation once accepted.
    EXPECT_TRUE(make(Side::host, Access::view)->receive("OK", link.near).ok());
    EXPECT_TRUE(is_invalid(host_acked(Access::view, 0)->receive("OK", link.near)));
    // After the end everything but a frame header is ignored.
    auto ended = viewer(Access::control);
    ended->finish("x", codes::kDesktopEnded);
    EXPECT_TRUE(ended->receive("Z", link.near).ok());
    EXPECT_TRUE(ended->receive("OK", link.near).ok());
}

TEST_F(ScreenTest, EndFromTheOtherComputer) {
    auto s = viewer(Access::view);
    ASSERT_TRUE(s->receive("END", link.near).ok());
    EXPECT_TRUE(s->finished());
    EXPECT_EQ(s->status(), "Desktop chiuso dall’altro computer");
    // Nothing leaves a finished Screen.
    s->displayed(1);
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_TRUE(far_messages().empty());
}

// A protocol-2 host names why its desktop ended to a viewer that offered to hear it; the viewer
// tells its technician in their terms, and takes a reason it does not know for a plain end.
TEST_F(ScreenTest, EndWithTheCustomersReason) {
    struct Case {
        std::string_view code;
        bool told;
        std::string_view body;
    } ends[] = {
        {codes::kDesktopRefused, true, "END REFUSED"},
        {codes::kDesktopNoInput, true, "END NOINPUT"},
        {codes::kDesktopRefused, false, "END"},  // a viewer that did not offer it
        {codes::kDesktopEnded, true, "END"},
        {codes::kDesktopPermission, true, "END"},
    };
    for (const auto& c : ends) EXPECT_EQ(end_body(c.code, c.told), c.body) << c.code;
    struct Heard {
        std::string_view body;
        std::string_view status;
        std::string_view code;
    } heard[] = {
        {"END REFUSED", kRefusedThereText, codes::kDesktopRefusedThere},
        {"END NOINPUT", kNoInputThereText, codes::kDesktopNoInputThere},
        {"END LATER", kClosedByPeerText, codes::kDesktopClosedByPeer},
    };
    for (const auto& h : heard) {
        auto s = viewer(Access::control);
        ASSERT_TRUE(s->receive(h.body, link.near).ok()) << h.body;
        EXPECT_EQ(s->status(), h.status);
        EXPECT_EQ(s->code(), h.code);
    }
    // A host takes no reason: only the viewer is told one.
    auto host = make(Side::host, Access::view);
    (void)host->receive("END REFUSED", link.near);
    EXPECT_NE(host->status(), kRefusedThereText);
}

TEST_F(ScreenTest, FinishKeepsTheFirstText) {
    auto s = make(Side::host, Access::control);
    s->finish(kEndedLocallyText, codes::kDesktopEnded);
    s->finish(kExpiredText, codes::kDesktopEnded);
    s->accept();
    EXPECT_EQ(s->status(), "Desktop terminato localmente");
    EXPECT_EQ(s->snapshot().message, "Desktop terminato localmente");
}

TEST_F(ScreenTest, StatusTexts) {
    EXPECT_EQ(make(Side::host, Access::control)->status(),
              "Desktop · in attesa di consenso locale");
    EXPECT_EQ(make(Side::viewer, Access::view)->status(), "Desktop · in attesa di consenso locale");
    EXPECT_EQ(host_acked(Access::control, 5)->status(),
              "Stai condividendo · controllo · 5 immagini · 0 input");
    auto v = viewer(Access::view);
    for (uint64_t i = 1; i <= 7; ++i) show(v, i);
    EXPECT_EQ(v->status(), "Desktop remoto · sola visione · 7 immagini · 0 input");
}

// "N immagini" counts the pictures the technician saw, not frame numbers: a capture replaced
// before it could leave (a slow link) is not one of them, on either side.
TEST_F(ScreenTest, StatusCountsPicturesShownNotFrameNumbers) {
    auto host = make(Side::host, Access::view);
    host->select(7);
    host->accept();
    ASSERT_TRUE(host->capture(jpeg(8, 1)).ok());  // frame 1 leaves
    ASSERT_TRUE(host->flush(link.near).ok());
    ASSERT_TRUE(host->capture(jpeg(8, 2)).ok());  // frames 2 and 3 wait; 3 replaces 2
    ASSERT_TRUE(host->capture(jpeg(8, 3)).ok());
    ASSERT_TRUE(host->receive("A 1", link.near).ok());
    ASSERT_TRUE(host->flush(link.near).ok());
    far_messages();
    ASSERT_EQ(host->snapshot().sent, 3u);
    ASSERT_TRUE(host->receive("A 3", link.near).ok());
    EXPECT_EQ(host->status(), "Stai condividendo · sola visione · 2 immagini · 0 input");

    auto v = viewer(Access::view);
    for (uint64_t n : {1, 4, 9}) show(v, n);
    EXPECT_EQ(v->status(), "Desktop remoto · sola visione · 3 immagini · 0 input");
}

TEST_F(ScreenTest, Expiry) {
    // Waiting: more than 150 seconds after create, not at exactly 150.
    auto waiting = make(Side::viewer, Access::view);
    qv::Instant made = clock.now();
    EXPECT_FALSE(waiting->expired(made + 150s));
    EXPECT_TRUE(waiting->expired(made + 150s + 1ns));

    // Accepted host: more than 10 seconds without an acknowledgement.
    auto host = host_acked(Access::view, 1);
    clock.advance(8s);
    ASSERT_TRUE(host->capture(jpeg(8)).ok());
    ASSERT_TRUE(host->flush(link.near).ok());
    far_messages();
    ASSERT_TRUE(host->receive("A 2", link.near).ok());
    qv::Instant acked = clock.now();
    EXPECT_FALSE(host->expired(acked + 10s));
    EXPECT_TRUE(host->expired(acked + 10s + 1ns));

    // Accepted viewer: more than 10 seconds without a frame.
    auto v = viewer(Access::view);
    clock.advance(9s);
    show(v, 1);
    qv::Instant shown = clock.now();
    EXPECT_FALSE(v->expired(shown + 10s));
    EXPECT_TRUE(v->expired(shown + 10s + 1ns));
}

TEST_F(ScreenTest, DisplayedAcknowledgesOnlyTheNewestFrame) {
    auto v = viewer(Access::view);
    auto f = send_pieces({jpeg(8)});
    ASSERT_TRUE(v->receive("F 4 8", link.near).ok());
    f.get();
    v->displayed(3);  // not the newest
    v->displayed(4);
    v->displayed(4);  // again
    ASSERT_TRUE(v->flush(link.near).ok());
    EXPECT_EQ(far_messages(), std::vector<std::string>{kPrefix + "A 4"});
}

TEST_F(ScreenTest, ViewerInputQueueing) {
    auto v = viewer(Access::control);
    v->user("click 1 1");
    EXPECT_TRUE(v->snapshot().outbox.empty()) << "nothing is queued before a frame was shown";

    show(v, 4);
    ASSERT_EQ(v->snapshot().outbox.size(), 1u);  // "A 4"
    v->user("move 5 5");
    v->user("move 10 10");
    v->user("click 1 1");
    v->user("move 20 20");
    v->user("jump 1 1");         // refused by the parser
    v->user("text go move on");  // contains " move ", is not a move
    v->user("move 30 30");
    v->user("A x");
    v->user("READY 3");
    auto d = v->snapshot();
    std::vector<std::string> want = {
        "A 4",           "I 4 move 10 10", "I 4 click 1 1", "I 4 move 20 20", "I 4 text go move on",
        "I 4 move 30 30"};
    EXPECT_EQ(std::vector<std::string>(d.outbox.begin(), d.outbox.end()), want);

    ASSERT_TRUE(v->flush(link.near).ok());
    auto sent = far_messages();
    ASSERT_EQ(sent.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sent[i], kPrefix + want[i]);
}

TEST_F(ScreenTest, ViewerInputLimits) {
    // Pointer moves wait only while fewer than 32 messages do, and only while the last frame is
    // at most 2 seconds old; typed text, keys and clicks always wait their turn.
    auto v = viewer(Access::control);
    show(v, 1);
    for (int i = 0; i < 40; ++i) v->user("text " + std::to_string(i));
    EXPECT_EQ(v->snapshot().outbox.size(), 41u) << "A 1 and every text";
    v->user("move 3 3");
    EXPECT_EQ(v->snapshot().outbox.size(), 41u) << "a move behind a full queue is dropped";
    ASSERT_TRUE(v->flush(link.near).ok());
    auto sent = far_messages();
    ASSERT_EQ(sent.size(), 41u);
    EXPECT_EQ(sent.back(), kPrefix + "I 1 text 39");

    for (int i = 0; i < 40; ++i) v->user("move " + std::to_string(i) + " 1");
    EXPECT_EQ(v->snapshot().outbox.size(), 1u) << "consecutive moves collapse";
    ASSERT_TRUE(v->flush(link.near).ok());
    far_messages();

    clock.advance(2s);
    v->user("move 1 1");
    EXPECT_EQ(v->snapshot().outbox.size(), 1u) << "exactly 2 seconds still passes";
    ASSERT_TRUE(v->flush(link.near).ok());
    far_messages();
    clock.advance(1ns);
    v->user("move 2 2");
    EXPECT_EQ(v->snapshot().outbox.size(), 0u) << "a move on a stale frame is dropped";
    for (const char* line : {"click 2 2", "text é", "key Enter", "shortcut primary 86"}) {
        v->user(line);
    }
    EXPECT_EQ(v->snapshot().outbox.size(), 4u) << "the rest is never stale";
    ASSERT_TRUE(v->flush(link.near).ok());
    far_messages();

    // View-only viewers and finished Screens queue nothing.
    auto view_only = viewer(Access::view);
    show(view_only, 1);
    view_only->user("click 1 1");
    EXPECT_EQ(view_only->snapshot().outbox.size(), 1u);  // only "A 1"
    v->finish("x", codes::kDesktopEnded);
    v->user("click 3 3");
    EXPECT_EQ(v->snapshot().outbox.size(), 0u);
}

// The session loop waits on the wake descriptor beside the channel: it becomes readable whenever
// flush has something new to send, and stays quiet otherwise.
TEST_F(ScreenTest, WakeSignalsWorkForFlushAndNextWaitsForAFrame) {
    auto readable = [](const std::shared_ptr<Screen>& s) {
        pollfd p{s->wake_fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    auto host = make(Side::host, Access::control);
    ASSERT_GE(host->wake_fd(), 0);
    EXPECT_FALSE(readable(host));
    host->accept();  // "OK" to announce
    EXPECT_TRUE(readable(host));
    host->drain_wake();
    EXPECT_FALSE(readable(host));
    ASSERT_TRUE(host->capture(jpeg(8)).ok());
    EXPECT_TRUE(readable(host));
    host->drain_wake();
    host->finish(kEndedText, codes::kDesktopEnded);  // "END" to send
    EXPECT_TRUE(readable(host));

    auto v = viewer(Access::control);
    v->drain_wake();
    // No frame: next waits its time and gives nothing; a frame that arrives meanwhile ends the
    // wait at once.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(v->next(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    auto waiting = std::async(std::launch::async, [&] { return v->next(10s); });
    auto f = send_pieces({jpeg(8)});
    ASSERT_TRUE(v->receive("F 4 8", link.near).ok());
    f.get();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto frame = waiting.get();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->number, 4u);
    EXPECT_FALSE(readable(v));
    v->displayed(4);  // "A 4"
    EXPECT_TRUE(readable(v));
    v->drain_wake();
    v->user("click 1 1");
    EXPECT_TRUE(readable(v));
    v->drain_wake();
    // A finished Screen ends a waiting next at once.
    auto ending = std::async(std::launch::async, [&] { return v->next(10s); });
    v->finish(kEndedText, codes::kDesktopEnded);
    EXPECT_EQ(ending.wait_for(5s), std::future_status::ready);
}

TEST_F(ScreenTest, SecondConsentOnTheViewerIsAViolation) {
    Scenario idle("exec cat 3>&1 > /dev/null");
    auto v = make(Side::viewer, Access::control);
    ASSERT_TRUE(v->receive("OK", link.near).ok());
    EXPECT_EQ(v->status(), "Desktop remoto · controllo · 0 immagini · 0 input");
    auto helper = idle.helper();
    ASSERT_TRUE(helper.has_value()) << "the viewer helper starts on consent";
    EXPECT_EQ(idle.started()->substr(idle.started()->find(' ') + 1), "viewer manual");
    EXPECT_TRUE(is_invalid(v->receive("OK", link.near)));
    v->finish(kEndedLocallyText, codes::kDesktopEnded);
    ASSERT_TRUE(released(v));
    EXPECT_TRUE(gone(*helper));
    EXPECT_EQ(v->status(), "Desktop terminato localmente");
}

// Video sessions: frames in order under a window, acknowledgements that free it, the helper's
// commands, signs of life on a still screen, and the rate following the link.
class VideoTest : public ScreenTest {
  protected:
    static Bytes blob(size_t n) { return Bytes(n, std::byte{7}); }
    std::shared_ptr<Screen> video_host() {
        auto s = Screen::create(kId, Side::host, Access::control, clock.fn(), Codec::h264);
        s->select(7);
        s->accept();
        EXPECT_TRUE(s->flush(link.near).ok());
        EXPECT_EQ(far_messages(), std::vector<std::string>{kPrefix + "OK h264"});
        return s;
    }
    std::shared_ptr<Screen> video_viewer() {
        auto s = Screen::create(kId, Side::viewer, Access::control, clock.fn(), Codec::h264);
        s->accept();
        return s;
    }
    // The helper commands waiting now.
    static std::vector<std::string> commands(const std::shared_ptr<Screen>& s) {
        std::vector<std::string> out;
        while (auto c = s->helper_command(0ms)) out.push_back(*c);
        return out;
    }
    // Headers of the frames among raw messages, pieces left out.
    static std::vector<std::string> headers(const std::vector<std::string>& raw) {
        std::vector<std::string> out;
        for (const auto& m : raw) {
            if (m.starts_with(kPrefix)) out.push_back(m.substr(kPrefix.size()));
        }
        return out;
    }
    void deliver(const std::shared_ptr<Screen>& s, uint64_t n, size_t size, bool key) {
        auto f = send_pieces({blob(size)});
        ASSERT_TRUE(
            s->receive("V " + std::to_string(n) + " " + std::to_string(size) + (key ? " K" : " P"),
                       link.near)
                .ok());
        f.get();
    }
};

TEST_F(VideoTest, HostSendsEveryFrameInOrderWhileTheWindowHasRoom) {
    auto s = video_host();
    ASSERT_TRUE(s->capture_video(blob(100), true).ok());
    ASSERT_TRUE(s->capture_video(blob(200), false).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_EQ(headers(far_messages()), (std::vector<std::string>{"V 1 100 K", "V 2 200 P"}));
    EXPECT_EQ(commands(s), (std::vector<std::string>{"GO", "GO"}));
    clock.advance(5ms);
    ASSERT_TRUE(s->receive("A 2", link.near).ok());

    // Before anything is acknowledged the window is at least 32 KiB: one large frame goes, the
    // next waits for room.
    ASSERT_TRUE(s->capture_video(blob(kMinWindow), false).ok());
    ASSERT_TRUE(s->capture_video(blob(kMinWindow), false).ok());
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_EQ(headers(far_messages()),
              std::vector<std::string>{"V 3 " + std::to_string(kMinWindow) + " P"});
    EXPECT_EQ(s->snapshot().frames.size(), 1u);

    // Acknowledgements count for the frames before them too; a repeat or one of a frame not sent
    // is a violation.
    clock.advance(10ms);
    ASSERT_TRUE(s->receive("A 3", link.near).ok());
    EXPECT_TRUE(s->snapshot().flight.empty());
    EXPECT_EQ(s->snapshot().acked, 3u);
    EXPECT_TRUE(is_invalid(s->receive("A 3", link.near)));
    EXPECT_TRUE(is_invalid(s->receive("A 9", link.near)));
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_EQ(headers(far_messages()),
              std::vector<std::string>{"V 4 " + std::to_string(kMinWindow) + " P"});
    EXPECT_EQ(s->status(), "Stai condividendo · controllo · 3 immagini · 0 input");

    // Pictures that are no video frame, and JPEG in a video session, are refused.
    EXPECT_TRUE(is_invalid(s->capture_video({}, false)));
    EXPECT_TRUE(is_invalid(s->capture_video(blob(kMaxVideoFrame + 1), true)));
    EXPECT_TRUE(is_invalid(s->capture(jpeg(8))));
}

TEST_F(VideoTest, KeyRequestsStillBeatsAndExpiry) {
    auto s = video_host();
    ASSERT_TRUE(s->receive("K", link.near).ok());
    EXPECT_EQ(commands(s), std::vector<std::string>{"KEY"});

    // A still screen sends nothing for 2 seconds, then a sign of life, which the viewer answers.
    clock.advance(1900ms);
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_TRUE(far_messages().empty());
    clock.advance(100ms);
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_EQ(far_messages(), std::vector<std::string>{kPrefix + "S"});
    auto v = video_viewer();
    ASSERT_TRUE(v->receive("S", link.near).ok());
    EXPECT_EQ(v->snapshot().outbox, std::deque<std::string>{"S"});

    // The answers keep the host's session alive, as frames would.
    for (int i = 0; i < 8; ++i) {
        clock.advance(2s);
        ASSERT_TRUE(s->receive("S", link.near).ok());
        EXPECT_FALSE(s->expired(clock.now()));
    }
    clock.advance(kQuietLimit + 1ms);
    EXPECT_TRUE(s->expired(clock.now()));
    EXPECT_TRUE(is_invalid(v->receive("K", link.near))) << "only the viewer asks for key frames";
}

TEST_F(VideoTest, TheRateFollowsTheLink) {
    auto s = video_host();
    auto rate_command = [&]() -> std::optional<int> {
        std::optional<int> rate;
        for (const auto& c : commands(s)) {
            if (c.starts_with("RATE ")) rate = std::stoi(c.substr(5));
        }
        return rate;
    };
    // Busy and quick: frames of a whole rate's worth, 25 a second, each acknowledged 5 ms after it
    // left.
    uint64_t n = 0;
    auto exchange = [&](size_t size, std::chrono::milliseconds rtt) {
        ASSERT_TRUE(s->capture_video(blob(size), n == 0).ok());
        ++n;
        ASSERT_TRUE(s->flush(link.near).ok());
        far_messages();
        clock.advance(rtt);
        ASSERT_TRUE(s->receive("A " + std::to_string(n), link.near).ok());
        clock.advance(std::max(0ms, 40ms - rtt));
    };
    for (int i = 0; i < 15; ++i) exchange(kStartRate * 125 / 25, 5ms);
    auto up = rate_command();
    ASSERT_TRUE(up.has_value());
    EXPECT_GT(*up, kStartRate);

    // The link narrows: round trips grow far beyond its own, and the rate comes down to what got
    // through.
    for (int i = 0; i < 8; ++i) exchange(4000, 160ms);
    auto down = rate_command();
    ASSERT_TRUE(down.has_value());
    EXPECT_LT(*down, *up);
    EXPECT_GE(*down, kMinRate);

    // After a still spell, a queue slows the encoder by a share, not down to the little that the
    // still second delivered.
    s = video_host();
    n = 0;
    for (int i = 0; i < 3; ++i) exchange(100, 5ms);
    commands(s);
    clock.advance(5s);
    ASSERT_TRUE(s->flush(link.near).ok());
    far_messages();
    commands(s);
    for (int i = 0; i < 3; ++i) exchange(4000, 160ms);
    EXPECT_EQ(rate_command(), static_cast<int>(kStartRate * 0.85));
}

TEST_F(VideoTest, ViewerDecodesEveryFrameAndAsksForAKeyAfterAGap) {
    auto v = video_viewer();
    deliver(v, 1, 10, true);
    deliver(v, 2, 20, false);
    auto first = v->next();
    auto second = v->next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->number, 1u);
    EXPECT_TRUE(first->key);
    EXPECT_EQ(second->number, 2u);
    EXPECT_EQ(second->jpeg.size(), 20u);
    EXPECT_FALSE(v->next());

    // Each frame drawn is acknowledged, in turn.
    v->displayed(1);
    v->displayed(2);
    v->displayed(2);
    EXPECT_EQ(v->snapshot().outbox, (std::deque<std::string>{"A 1", "A 2"}));
    ASSERT_TRUE(v->flush(link.near).ok());
    far_messages();

    // Frame 3 never came: 4 and 5 cannot decode, a key frame is asked for once; 6 is one.
    deliver(v, 4, 10, false);
    deliver(v, 5, 10, false);
    EXPECT_FALSE(v->next());
    EXPECT_EQ(v->snapshot().outbox, std::deque<std::string>{"K"});
    deliver(v, 6, 10, true);
    deliver(v, 7, 10, false);
    auto key = v->next();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->number, 6u);
    EXPECT_EQ(v->next()->number, 7u);

    // The helper's word that a frame did not decode does the same.
    v->need_key();
    deliver(v, 8, 10, false);
    EXPECT_FALSE(v->next());
    EXPECT_EQ(v->snapshot().outbox, (std::deque<std::string>{"K", "K"}));

    // Headers that break the rules end the session; JPEG has no place in a video session.
    for (const char* bad : {"V 9 10 X", "V 9 0 K", "V 9 2000001 K", "V 9 10", "F 9 10"}) {
        EXPECT_TRUE(is_invalid(v->receive(bad, link.near))) << bad;
    }
    auto old = send_pieces({blob(10)});
    EXPECT_TRUE(is_invalid(v->receive("V 8 10 K", link.near))) << "an old number";
    old.get();
}

TEST_F(VideoTest, PointerMovesOnAStillVideoScreenStayFresh) {
    // Without a new capture the last frame is what the screen shows, however old it is; once the
    // screen has moved on, a move on the old frame counts only while that change is fresh.
    struct Case {
        bool newer_capture;
        std::chrono::milliseconds age;
        bool executed;
    } cases[] = {{false, 60000ms, true}, {true, 1499ms, true}, {true, 1500ms, false}};
    for (const auto& c : cases) {
        auto s = video_host();
        ASSERT_TRUE(s->capture_video(blob(10), true).ok());
        ASSERT_TRUE(s->flush(link.near).ok());
        far_messages();
        ASSERT_TRUE(s->receive("A 1", link.near).ok());
        if (c.newer_capture) {
            ASSERT_TRUE(s->capture_video(blob(10), false).ok());
        }
        clock.advance(c.age);
        ASSERT_TRUE(s->receive("I 1 move 5 5", link.near).ok());
        EXPECT_EQ(finishes(s), c.executed) << c.newer_capture << " " << c.age.count();
    }
}

}  // namespace
}  // namespace qv::screen::test
