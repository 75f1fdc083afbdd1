/*
 * Runs a sending and a receiving Transfers against each other in one thread, over simulated links
 * and a simulated clock, so minutes of transfer time pass without waiting. The fixture's run()
 * collects what each side wants to send, puts it on the link towards the other, moves the clock on
 * and delivers what is due. Tests start a transfer, run until a condition holds, then look at the
 * phases both sides report and at the real files in a temporary folder. One test feeds a receiver
 * hand-written messages instead, to show it offers and pieces that do not agree.
 */
#include "core/src/files/transfers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "common/file.h"

namespace qv::files {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A link between two computers: each message arrives `delay` after it has been put on the wire
// at `rate` bytes a second, one after another.
struct Link {
    double rate = 0;  // 0: no limit
    milliseconds delay{0};
    // The moment the last message put has left the sender's end; it may lie in the past when the
    // link is idle.
    qv::Instant free_at{};
    struct InFlight {
        qv::Instant at;
        std::string text;
        std::vector<std::byte> piece;
    };
    // Ordered by arrival: free_at does not go back and the delay is set before anything is put, so
    // deliver() can stop at the first message not yet due.
    std::deque<InFlight> wire;

    void put(Outbound o, qv::Instant now) {
        const size_t bytes = o.text.size() + o.piece.size();
        // A message waits for the one before it. At 2.5e6 bytes a second, 250,000 bytes put on an
        // idle link at time 0 occupy it until 0.1 s; with a delay of 40 ms they arrive at 0.14 s,
        // and a message put meanwhile starts at 0.1 s.
        qv::Instant start = std::max(now, free_at);
        if (rate > 0)
            free_at = start + std::chrono::duration_cast<qv::Duration>(
                                  std::chrono::duration<double>(bytes / rate));
        else
            free_at = start;
        wire.push_back({free_at + delay, std::move(o.text), std::move(o.piece)});
    }
    // Hands `to` what has arrived by `now`; the latest arrival's queueing delay into `queue`.
    void deliver(Transfers& to, qv::Instant now) {
        while (!wire.empty() && wire.front().at <= now) {
            auto m = parse_transfer(wire.front().text);
            ASSERT_TRUE(m) << wire.front().text;
            to.receive(*m, wire.front().piece, now);
            // Removed only after receive() has returned, since the piece handed over lives in this
            // front element.
            wire.pop_front();
        }
    }
};

class TransfersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal.
        char templ[] = "/tmp/qv-transfers-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        // Only the source folder is made here; "b" is left for the receiving side, and received()
        // takes a missing "b" as empty.
        fs::create_directories(root_ / "a");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path file(const std::string& name, size_t size) {
        std::vector<char> bytes(size);
        // Seeded with the size, so each run gets the same bytes, and two files of equal size have
        // equal contents.
        std::mt19937 random(static_cast<unsigned>(size));
        for (auto& b : bytes) b = static_cast<char>(random());
        fs::path path = root_ / "a" / name;
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        return path;
    }

    // Runs both sides in steps of `tick` until `until` holds or `limit` passes.
    template <typename Until>
    void run(Until until, std::chrono::seconds limit = std::chrono::seconds(600),
             milliseconds tick = milliseconds(5), size_t budget = 256 * 1024) {
        const qv::Instant end = now_ + limit;
        // Passing the limit is not reported as a failure: callers check the outcome themselves,
        // and a condition that stays false simply lets the time go by.
        while (!until() && now_ < end) {
            std::vector<Outbound> out;
            a_.step(now_, budget, out);
            for (auto& o : out) to_b_.put(std::move(o), now_);
            out.clear();
            b_.step(now_, budget, out);
            for (auto& o : out) to_a_.put(std::move(o), now_);
            // The clock moves between sending and delivering, so even a link without delay
            // delivers one tick later, and an answer leaves in the next pass at the earliest.
            now_ += tick;
            to_b_.deliver(b_, now_);
            to_a_.deliver(a_, now_);
        }
    }

    // For tests with a single transfer on a side. With none, it records a failure and returns an
    // empty Progress rather than reading the front of an empty list.
    static Progress only(const Transfers& t) {
        auto all = t.progress();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Progress{} : all.front();
    }
    bool b_has_offer() const { return !b_.progress().empty(); }

    // Lists whatever is in the folder under any name, so a partial file left behind would show up
    // too.
    std::set<std::string> received() const {
        std::set<std::string> names;
        if (!fs::exists(root_ / "b")) return names;
        for (const auto& e : fs::directory_iterator(root_ / "b"))
            names.insert(e.path().filename().string());
        return names;
    }

    fs::path root_;
    qv::Instant now_{};
    Transfers a_{"/nonexistent"};
    Transfers b_{""};
    Link to_b_, to_a_;
};

TEST_F(TransfersTest, AnAcceptedFileArrivesWholeAndBothSidesSaySaved) {
    b_ = Transfers(root_ / "b");
    const fs::path source = file("Résumé.pdf", 3'000'001);
    auto id = a_.send(source, now_);
    ASSERT_TRUE(id);
    run([&] { return b_has_offer(); });
    Progress offer = only(b_);
    EXPECT_EQ(offer.phase, Phase::asking);
    EXPECT_EQ(offer.name, "Résumé.pdf");
    EXPECT_EQ(offer.size, 3'000'001u);
    EXPECT_EQ(only(a_).phase, Phase::offered);
    EXPECT_TRUE(received().empty());

    ASSERT_TRUE(b_.accept(offer.id, now_));
    EXPECT_FALSE(b_.accept(offer.id, now_));  // answered once
    // Only the sender is waited for. The receiver must be at saved by then, so a sender that
    // reports its end too early fails the checks below.
    run([&] { return only(a_).ended(); });
    EXPECT_EQ(only(a_).phase, Phase::saved);
    EXPECT_EQ(only(b_).phase, Phase::saved);
    EXPECT_EQ(only(b_).saved_as, "Résumé.pdf");
    EXPECT_EQ(qv::read_file(root_ / "b" / "Résumé.pdf"), qv::read_file(source));
}

TEST_F(TransfersTest, RefusedOrUnansweredOffersLeaveNothing) {
    b_ = Transfers(root_ / "b");
    ASSERT_TRUE(a_.send(file("one.txt", 10), now_));
    run([&] { return b_has_offer(); });
    ASSERT_TRUE(b_.refuse(only(b_).id));
    run([&] { return only(a_).ended(); });
    EXPECT_EQ(only(a_).phase, Phase::refused);
    EXPECT_TRUE(only(a_).by_peer);

    Transfers sender(root_ / "unused"), receiver(root_ / "b");
    a_ = std::move(sender);
    b_ = std::move(receiver);
    // Messages of the first pair must not reach the second, which uses the same links.
    to_a_.wire.clear();
    to_b_.wire.clear();
    ASSERT_TRUE(a_.send(file("two.txt", 10), now_));
    run([&] { return b_has_offer(); });
    // Nobody answers this offer. The coarse tick covers the 200 s in at most 400 passes.
    run([&] { return only(b_).ended(); }, std::chrono::seconds(200), milliseconds(500));
    EXPECT_EQ(only(b_).phase, Phase::refused);
    EXPECT_TRUE(only(b_).timed_out);
    run([&] { return only(a_).ended(); }, std::chrono::seconds(10), milliseconds(500));
    EXPECT_EQ(only(a_).phase, Phase::refused);
    EXPECT_TRUE(received().empty());
}

TEST_F(TransfersTest, EitherSideCancelsHalfWayAndNothingIsKept) {
    for (const bool by_sender : {true, false}) {
        Transfers sender(root_ / "unused"), receiver(root_ / "b");
        a_ = std::move(sender);
        b_ = std::move(receiver);
        to_a_.wire.clear();
        to_b_.wire.clear();
        ASSERT_TRUE(a_.send(file("big.bin", 8'000'000), now_));
        run([&] { return b_has_offer(); });
        ASSERT_TRUE(b_.accept(only(b_).id, now_));
        run([&] { return only(b_).done > 1'000'000; });
        // Both sides are new in each round, so the transfer is number 1 on either.
        ASSERT_TRUE(by_sender ? a_.cancel(Direction::outgoing, 1)
                              : b_.cancel(Direction::incoming, 1));
        run([&] { return only(a_).ended() && only(b_).ended(); }, std::chrono::seconds(5));
        EXPECT_EQ(only(a_).phase, Phase::cancelled);
        EXPECT_EQ(only(b_).phase, Phase::cancelled);
        // The side that did not cancel must say that the other one did.
        EXPECT_EQ(only(by_sender ? b_ : a_).by_peer, true);
        EXPECT_TRUE(received().empty()) << by_sender;
        run([] { return false; }, std::chrono::seconds(1));  // pieces in flight are dropped
        EXPECT_EQ(only(b_).phase, Phase::cancelled);
    }
}

// A sender that does not keep its word: what arrives differs from what it offered.
TEST_F(TransfersTest, ASenderThatBreaksItsOfferFailsThatTransferOnly) {
    std::vector<std::byte> ten(10, std::byte{'x'});
    // Dereferences without a check, so the texts passed in must parse.
    auto message = [](std::string text) { return *parse_transfer(text); };
    Hasher h;
    h.update(ten);
    // The digest of all ten bytes. The "short" case sends it after only five, so the missing bytes
    // must be reported as a size failure, not a digest one.
    const std::string right_digest = digest_text(h.finish());
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, size_t>> sent;  // a text, and the piece's bytes
        Failure failure;
    } cases[] = {
        {"past the end", {{"T 1 P 10", 10}, {"T 1 P 1", 1}}, Failure::size},
        {"short", {{"T 1 P 5", 5}, {"T 1 END " + right_digest, 0}}, Failure::size},
        {"another file",
         {{"T 1 P 10", 10}, {"T 1 END " + std::string(64, '0'), 0}},
         Failure::digest},
        {"stalled", {{"T 1 P 5", 5}}, Failure::stalled},
    };
    for (const auto& c : cases) {
        Transfers receiver(root_ / "b");
        receiver.receive(message("T 1 OFFER 10 ten.txt"), {}, now_);
        ASSERT_TRUE(receiver.accept(1, now_));
        for (const auto& [text, bytes] : c.sent)
            receiver.receive(message(text), std::span(ten).first(bytes), now_);
        std::vector<Outbound> out;
        // The clock stands still in this test, so this step is exactly kStallLimit after the last
        // piece: the "stalled" case must fail at the limit itself, not just beyond it.
        receiver.step(now_ + kStallLimit, 1 << 20, out);
        EXPECT_EQ(only(receiver).phase, Phase::failed) << c.what;
        EXPECT_EQ(only(receiver).failure, c.failure) << c.what;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().text, "TA 1 FAIL " + std::string(failure_word(c.failure))) << c.what;
        EXPECT_TRUE(received().empty()) << c.what;
        // The same number again is no new file.
        receiver.receive(message("T 1 OFFER 10 again.txt"), {}, now_);
        EXPECT_EQ(receiver.progress().size(), 1u);
    }
    // A peer offering file after file: at most kMaxOpen wait for an answer, and the list of
    // ended ones stays bounded.
    {
        Transfers flooded(root_ / "b");
        for (uint64_t id = 1; id <= 1000; ++id)
            flooded.receive(message("T " + std::to_string(id) + " OFFER 1 f.txt"), {}, now_);
        auto all = flooded.progress();
        EXPECT_LE(all.size(), kMaxKept + kMaxOpen);
        // An exact count, not an upper bound: ended offers may drop off the list, but those
        // waiting for an answer must stay.
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [](const Progress& p) { return p.phase == Phase::asking; }),
                  static_cast<long>(kMaxOpen));
    }
    // Unsafe names: made safe, or refused with a reason.
    Transfers receiver(root_ / "b");
    // Only the last component of the path may remain as the name; ".." below leaves nothing usable
    // and fails.
    receiver.receive(message("T 1 OFFER 3 ../../.ssh/authorized_keys"), {}, now_);
    receiver.receive(message("T 2 OFFER 3 .."), {}, now_);
    auto all = receiver.progress();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "authorized_keys");
    EXPECT_EQ(all[0].phase, Phase::asking);
    EXPECT_EQ(all[1].phase, Phase::failed);
    EXPECT_EQ(all[1].failure, Failure::name);
}

TEST_F(TransfersTest, AFolderThatCannotBeWrittenIsToldToBothSides) {
    // A regular file in the place of the parent folder makes creating "Downloads" fail even for
    // root, which permission bits would not.
    std::ofstream(root_ / "not-a-folder") << "x";
    b_ = Transfers(root_ / "not-a-folder" / "Downloads");
    ASSERT_TRUE(a_.send(file("x.txt", 10), now_));
    run([&] { return b_has_offer(); });
    // Accepting still succeeds; the folder's failure shows only in the phases afterwards.
    ASSERT_TRUE(b_.accept(1, now_));
    run([&] { return only(a_).ended(); });
    EXPECT_EQ(only(b_).phase, Phase::failed);
    EXPECT_EQ(only(a_).phase, Phase::failed);
    EXPECT_EQ(only(a_).failure, Failure::io);
    EXPECT_TRUE(only(a_).by_peer);
}

// Over a link of 2.5 MB/s and 40 ms each way, a transfer keeps the link busy without a queue
// in front of what else the session sends; beside a desktop session the queue is shorter still.
TEST_F(TransfersTest, TheWindowFillsTheLinkWithoutAStandingQueue) {
    // The 30 MB need 12 s at the full 2.5 MB/s. A share of 0.8 allows up to 15 s and 0.6 up to 20
    // s; a queue of 0.1 s is 250,000 bytes and one of 0.03 s is 75,000.
    struct Case {
        bool beside_desktop;
        double least_share;    // of the link's rate
        double longest_queue;  // seconds, once settled
    } cases[] = {{false, 0.8, 0.1}, {true, 0.6, 0.03}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beside_desktop ? "beside a desktop session" : "alone");
        // The first round saved its video.mkv here; the second must start without it.
        fs::remove_all(root_ / "b");
        a_ = Transfers(root_ / "unused");
        b_ = Transfers(root_ / "b");
        a_.beside_desktop(c.beside_desktop);
        // New links also forget free_at and anything still on the wire, so they come before the
        // rate and delays are set.
        to_a_ = Link{};
        to_b_ = Link{};
        to_b_.rate = 2.5e6;
        to_b_.delay = milliseconds(40);
        to_a_.delay = milliseconds(40);
        ASSERT_TRUE(a_.send(file("video.mkv", 30'000'000), now_));
        run([&] { return b_has_offer(); });
        ASSERT_TRUE(b_.accept(1, now_));
        const qv::Instant start = now_;
        double worst_late_queue = 0;
        run([&] {
            // The first four seconds are left out, as the window is still settling then.
            if (now_ - start > std::chrono::seconds(4)) {
                // How long the link still needs for what has been put on it: free_at 50 ms ahead
                // means 0.05 s, or 125,000 bytes. The max gives 0 for an idle link, whose free_at
                // is past.
                const double queue =
                    std::chrono::duration<double>(std::max(to_b_.free_at, now_) - now_).count();
                worst_late_queue = std::max(worst_late_queue, queue);
            }
            return only(a_).ended();
        });
        // The time measured means nothing unless the whole file arrived, so the test stops here
        // otherwise.
        ASSERT_EQ(only(b_).phase, Phase::saved);
        const double seconds = std::chrono::duration<double>(now_ - start).count();
        EXPECT_GT(30e6 / seconds, c.least_share * to_b_.rate) << seconds << " s";
        EXPECT_LT(worst_late_queue, c.longest_queue)
            << "a standing queue of " << worst_late_queue << " s";
    }
}

}  // namespace
}  // namespace qv::files
