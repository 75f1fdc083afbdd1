/*
 * Runs the sending and receiving ends of a file transfer against real files in a temporary folder.
 * Outgoing reads a source in pieces, Incoming is opened with the offered name and size and takes
 * those pieces, and finish compares the digest before the file appears under its final name. Most
 * tests use the fixture's receive for the receiving half; those that stop half way or look into
 * the folder drive Incoming themselves. Two tests fork, one to survive a blocking open and one to
 * mount a small disk.
 */
#include "core/src/files/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "common/file.h"

namespace qv::files {
namespace {

namespace fs = std::filesystem;

// The fixed seed gives the same bytes on each run; of each random number only the low eight bits
// are kept.
std::vector<std::byte> pattern(size_t n, unsigned seed = 1) {
    std::vector<std::byte> bytes(n);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = std::byte(random());
    return bytes;
}

// Hashes everything in one update, while receive writes in pieces, so a match also shows that the
// digest does not depend on where the pieces are cut.
Digest digest_of(std::span<const std::byte> bytes) {
    Hasher h;
    h.update(bytes);
    return h.finish();
}

// Every name in `folder`, hidden ones too.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // The iterator throws if the folder is missing, so call this only once Incoming::open has made
    // it.
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/qv-files-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so templ must be a writable array.
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        // Not created here: the first Incoming::open has to do it. Sources go in root_, so they
        // never show up in names_in(folder_).
        folder_ = root_ / "Scaricati";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Receives `bytes` in pieces of up to `piece` and finishes with `digest`.
    qv::Result<std::string> receive(const std::string& name, std::span<const std::byte> bytes,
                                    const Digest& digest, size_t piece = 32000) {
        auto in = Incoming::open(folder_, name, bytes.size());
        if (!in) return in.error();
        // The last piece may be shorter: 100,000 bytes go as three of 32,000 and one of 4,000.
        // With no bytes the loop is skipped and finish follows at once. An early return destroys
        // the unfinished Incoming, which must clean up after itself.
        for (size_t at = 0; at < bytes.size(); at += piece) {
            auto w = in->write(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            if (!w) return w.error();
        }
        return in->finish(digest);
    }

    fs::path root_, folder_;
};

TEST_F(Store, AFileSentIsSavedByteForByteUnderItsNameWithoutReplacingAny) {
    // Not a multiple of the piece size: 31 full pieces make 992,000 bytes and 8,003 remain for a
    // short last one.
    const auto bytes = pattern(1'000'003);
    fs::path source = root_ / "driver.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    // The same source is sent three times, so the second and third pass find the name taken and
    // must get the next number.
    for (const char* expected : {"driver.bin", "driver (2).bin", "driver (3).bin"}) {
        auto out = Outgoing::open(source);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->name(), "driver.bin");
        ASSERT_EQ(out->size(), bytes.size());
        auto in = Incoming::open(folder_, out->name(), out->size());
        ASSERT_TRUE(in) << in.error().message();
        std::vector<std::byte> piece(32000);
        for (;;) {
            auto n = out->read(piece);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            ASSERT_TRUE(in->write(std::span(piece).first(*n)));
        }
        EXPECT_TRUE(names_in(folder_).count(expected) == 0) << "visible before it is complete";
        // The sender's digest is taken only after its reads reached the end, so it covers the
        // whole file.
        auto saved = in->finish(out->finish());
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(*saved, expected);
        auto back = qv::read_file(folder_ / *saved);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), bytes.size());
        EXPECT_EQ(std::memcmp(back->data(), bytes.data(), bytes.size()), 0);
    }
    EXPECT_EQ(names_in(folder_),
              (std::set<std::string>{"driver.bin", "driver (2).bin", "driver (3).bin"}));
}

TEST_F(Store, AnUnfinishedOrWrongFileLeavesNothingBehind) {
    const auto bytes = pattern(100'000);
    const Digest right = digest_of(bytes);
    Digest wrong = right;
    // One flipped bit is enough to make the digest wrong.
    wrong[0] ^= std::byte{1};

    // Another digest, fewer bytes than offered, more bytes than offered, dropped half way.
    auto wrong_digest = receive("a.txt", bytes, wrong);
    EXPECT_TRUE(qv::is(wrong_digest.error(), qv::errc::invalid_data));
    {
        // Offers 100,001 bytes and gets 100,000. The digest matches what was written, so only the
        // size check can make finish fail.
        auto in = Incoming::open(folder_, "b.txt", bytes.size() + 1);
        ASSERT_TRUE(in);
        ASSERT_TRUE(in->write(bytes));
        EXPECT_FALSE(in->finish(right));
    }
    {
        // Offers 99,999 bytes: the write that would pass the size is refused whole, so received
        // stays 0 rather than stopping at the limit.
        auto in = Incoming::open(folder_, "c.txt", bytes.size() - 1);
        ASSERT_TRUE(in);
        auto w = in->write(bytes);
        ASSERT_FALSE(w);
        EXPECT_TRUE(qv::is(w.error(), qv::errc::invalid_data));
        EXPECT_EQ(in->received(), 0u);
    }
    {
        // Never finished: the end of this block destroys it, and that alone must remove the
        // partial file before the folder is listed.
        auto in = Incoming::open(folder_, "d.txt", bytes.size());
        ASSERT_TRUE(in);
        ASSERT_TRUE(in->write(std::span(bytes).first(50'000)));
    }
    EXPECT_TRUE(names_in(folder_).empty());
    // A file that is already there is kept as it was.
    std::ofstream(folder_ / "a.txt") << "mine";
    ASSERT_FALSE(receive("a.txt", bytes, wrong));
    EXPECT_EQ(qv::read_file(folder_ / "a.txt"), "mine");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"a.txt"});
}

TEST_F(Store, AnEmptyFileAndNamesThatAreNoFileName) {
    auto saved = receive("empty", {}, digest_of({}));
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::file_size(folder_ / "empty"), 0u);
    // Incoming refuses such names instead of trimming them as safe_name does: "../x" is not saved
    // as "x".
    for (const char* name : {"", ".", "..", "a/b", "../x"})
        EXPECT_FALSE(Incoming::open(folder_, name, 1)) << name;
    EXPECT_FALSE(Outgoing::open(root_));  // a folder
    EXPECT_FALSE(Outgoing::open(root_ / "missing"));
}

// Special files are refused at once, without waiting for a writer or touching a device: the
// open runs in a child that an alarm ends, so a blocking open fails the test instead of hanging.
TEST_F(Store, OnlyARegularFileIsOffered) {
    // A plain read-only open of a FIFO waits for a writer, and here none ever comes.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    // Links are followed and the target decides, so to-plain is offered while to-fifo and
    // to-device are not.
    fs::create_symlink(root_ / "fifo", root_ / "to-fifo");
    fs::create_symlink("/dev/zero", root_ / "to-device");
    std::ofstream(root_ / "plain") << "x";
    fs::create_symlink(root_ / "plain", root_ / "to-plain");
    struct Case {
        const char* name;
        bool offered;
    };
    for (const Case c : {Case{"fifo", false}, Case{"to-fifo", false}, Case{"to-device", false},
                         Case{"plain", true}, Case{"to-plain", true}}) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running the fixture's TearDown, which would delete the
        // folder the parent still uses.
        if (child == 0) {
            ::alarm(2);
            ::_exit(Outgoing::open(root_ / c.name) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by the alarm died from a signal, so WIFEXITED is false.
        ASSERT_TRUE(WIFEXITED(status)) << "the open did not return";
        EXPECT_EQ(WEXITSTATUS(status) == 0, c.offered);
    }
}

TEST_F(Store, AFileThatShrinksAfterItsOfferIsAnError) {
    const auto bytes = pattern(70'000);
    fs::path source = root_ / "log.txt";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto out = Outgoing::open(source);
    ASSERT_TRUE(out);
    fs::resize_file(source, 40'000);
    std::vector<std::byte> piece(32000);
    qv::Result<size_t> n = size_t{0};
    // Ends on an error or on 0. The offer said 70,000 bytes and 40,000 are left, so running out
    // must be an error; a 0 would look like a normal end.
    while ((n = out->read(piece)) && *n > 0) {
    }
    ASSERT_FALSE(n);
    EXPECT_TRUE(qv::is(n.error(), qv::errc::unexpected_eof));
    EXPECT_EQ(out->sent(), 40'000u);
}

// A full disk: a small file system of the test's own, in a mount namespace of its own.
TEST_F(Store, AFullDiskIsToldBeforeAnyByteTravelsAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: first a mount namespace of its own, then private propagation, so that
        // the tmpfs mounted below does not reach the machine's own mounts.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(2);
        fs::create_directories(folder_);
        if (::mount("qv-full", folder_.c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(2);
        const auto bytes = pattern(600'000);
        auto small = receive("fits.bin", bytes, digest_of(bytes));
        // 2 MiB cannot fit a 1 MiB disk, so open itself must fail with ENOSPC, before any write.
        auto big = Incoming::open(folder_, "too-big.bin", 2 * 1024 * 1024);
        const bool ok = small && *small == "fits.bin" && !big &&
                        big.error() == std::error_code(ENOSPC, std::system_category()) &&
                        names_in(folder_) == std::set<std::string>{"fits.bin"};
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 2 means the namespace or the mount could not be set up, which skips the test; 1 means
    // a check failed.
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qv::files
