// The local control socket and QVCore --pair-local against a running session program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/src/channel/channel.h"
#include "core/src/channel/invite.h"
#include "tests/bridge/session_program.h"

namespace qv {
namespace {

using namespace qvtest;
namespace fs = std::filesystem;

// Runs QVCore --pair-local with `input` on standard input and HOME = home; gives its output.
std::string pair_local(const std::string& home, const std::string& input) {
    qv::ChildOptions opt;
    opt.env = {{"HOME", home}};
    auto c = qv::spawn({core_path(), "--pair-local"}, opt);
    if (!c) return "<spawn failed>";
    (void)qv::net::write_all(c->in.get(), input);
    c->in.reset();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c->out.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    auto st = qv::wait_until(c->pid, qv::now() + 20s);
    if (!st) qv::kill_and_reap(c->pid);
    if (!st || *st != 0) return "<exit status>";
    return out;
}

std::string session_file(const std::string& home) {
    return home + "/.local/state/quorvane/local-v1.session";
}

TEST(LocalControl, PairLocalCommands) {
    SessionProgram program;
    const std::string& home = program.home();
    struct Case {
        std::string input, output;
    } cases[] = {
        {"  STOP \n", "CLOSED\n"},
        {"\tVIEW\r\n", "OFFLINE\n"},  // sent as VIEW: no session
        {"view\n", ""},
        {"JOIN\n", ""},
        {"JOIN \n", ""},
        {"CHECK\n", ""},  // request words are the MCP tools' own
        {"RESULT\n", ""},
        {"JOIN QV9-nonsense\n", "INVALID\n"},
        {"STOP" + std::string(176, ' ') + "trailing words beyond the first 180 bytes\n",
         "CLOSED\n"},
        {"JOIN " + std::string(300, 'x') + "\n", "INVALID\n"},
        {"\xff\xfe\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pair_local(home, c.input), c.output) << c.input;

    struct stat st;
    ASSERT_EQ(::stat((home + "/.local/state/quorvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(session_file(home).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(session_file(home));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.substr(0, 14), "QV1-127.0.0.1:");
    EXPECT_NE(text.back(), '\n');  // no line end
}

TEST(LocalControl, RefusesClientsWithoutTheKeyAndKeepsServing) {
    SessionProgram program;
    std::ifstream in(session_file(program.home()));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto invite = channel::Invite::parse(text);
    ASSERT_TRUE(invite);
    channel::Key wrong = invite->key;
    wrong[0] ^= std::byte{1};
    auto stream = qv::net::connect_tcp(invite->address, 2s);
    ASSERT_TRUE(stream.ok());
    auto ch = channel::Channel::start(std::move(*stream), channel::Role::initiator, wrong,
                                      channel::kLocalPrologue);
    EXPECT_FALSE(ch.ok());
    EXPECT_EQ(pair_local(program.home(), "STOP\n"), "CLOSED\n");
}

// Silent connections, or ones that stop inside their first frame, cost no client its turn: the
// local control socket serves the connection whose handshake arrives first.
TEST(LocalControl, SilentConnectionsDoNotDelayClients) {
    SessionProgram program;
    std::ifstream in(session_file(program.home()));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto invite = channel::Invite::parse(text);
    ASSERT_TRUE(invite);
    std::vector<qv::Fd> silent;
    auto start_all = qv::now();
    for (int i = 0; i < 100; ++i) {
        auto s = qv::net::connect_tcp(invite->address, 2s);
        ASSERT_TRUE(s.ok());
        if (i % 2) {  // the first byte of a frame's length, and no more
            ASSERT_TRUE(qv::net::write_all(s->get(), std::string_view("\x00", 1)).ok());
        }
        silent.push_back(std::move(*s));
    }
    for (const char* word : {"STOP\n", "JOIN QV9-nonsense\n", "STOP\n"}) {
        auto start = qv::now();
        EXPECT_EQ(pair_local(program.home(), word), word[0] == 'S' ? "CLOSED\n" : "INVALID\n");
        EXPECT_LT(qv::now() - start, 2s) << word;
    }
    // The silent ones are closed once their frame deadline has passed (the oldest earlier, as
    // newcomers took their places).
    char byte;
    (void)qv::net::set_read_timeout(silent.back().get(), 10s);
    EXPECT_LE(::read(silent.back().get(), &byte, 1), 0);
    EXPECT_LT(qv::now() - start_all, 4500ms);
}

TEST(LocalControl, ClientRefusesFilesThatPointAwayOrAreMissing) {
    char dir[] = "/tmp/qv-home.XXXXXX";
    std::string home = ::mkdtemp(dir);
    EXPECT_EQ(pair_local(home, "STOP\n"), "OFFLINE\n");  // nothing running, no file
    fs::create_directories(home + "/.local/state/quorvane");
    std::ofstream(session_file(home)) << "QV1-10.0.0.5:45000-" << std::string(64, 'a');
    auto start = qv::now();
    EXPECT_EQ(pair_local(home, "STOP\n"), "OFFLINE\n");
    EXPECT_LT(qv::now() - start, 4s);  // refused without trying to connect
    fs::remove_all(home);
}

TEST(LocalControl, ClientRefusesASessionFileThatIsNotARegularFile) {
    // Whatever stands in the session file's place, the client answers at once: a FIFO nobody
    // writes, a link to an endless device, or a file far longer than any invite.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& f) { fs::create_symlink("/dev/zero", f); }},
        {"long file",
         [](const std::string& f) {
             std::ofstream(f) << "QV1-127.0.0.1:45000-" << std::string(1 << 20, 'a');
         }},
    };
    for (const auto& c : cases) {
        char dir[] = "/tmp/qv-home.XXXXXX";
        std::string home = ::mkdtemp(dir);
        fs::create_directories(home + "/.local/state/quorvane");
        c.make(session_file(home));
        EXPECT_EQ(pair_local(home, "STOP\n"), "OFFLINE\n") << c.what;
        fs::remove_all(home);
    }
}

// A session folder that is a symbolic link, or that another user owns, is refused by the client
// and by the session program alike: neither reads from it nor writes into it, nor changes its mode.
TEST(LocalControl, FolderThatIsALinkOrAnotherUsersIsRefused) {
    struct Case {
        const char* what;
        bool needs_root;
        // Makes the session folder under HOME; gives the folder where nothing may land.
        std::function<std::string(const std::string&)> make;
    };
    const Case cases[] = {
        {"symbolic link", false,
         [](const std::string& home) {
             fs::create_directories(home + "/.local/state");
             fs::create_directories(home + "/elsewhere");
             EXPECT_EQ(::chmod((home + "/elsewhere").c_str(), 0755), 0);
             fs::create_directory_symlink(home + "/elsewhere", home + "/.local/state/quorvane");
             return home + "/elsewhere";
         }},
        {"another user's", true,
         [](const std::string& home) {
             std::string folder = home + "/.local/state/quorvane";
             fs::create_directories(folder);
             EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
             return folder;
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root gives folders away
        char dir[] = "/tmp/qv-home.XXXXXX";
        std::string home = ::mkdtemp(dir);
        std::string untouched = c.make(home);
        EXPECT_EQ(pair_local(home, "STOP\n"), "OFFLINE\n") << c.what;

        qv::ChildOptions opt;
        opt.env = {{"HOME", home}};
        opt.err = qv::Stream::pipe;
        auto child = qv::spawn({core_path()}, opt);
        ASSERT_TRUE(child.ok());
        qv::LineReader err(child->err.get());
        auto line = err.read_line(4096, qv::now() + 10s);
        EXPECT_EQ(line.ok() ? *line : std::string("<no line>"),
                  "Avvio non riuscito. Controlla se Quorvane è già aperto.")
            << c.what;
        child->in.reset();
        EXPECT_TRUE(qv::wait_until(child->pid, qv::now() + 10s).ok()) << c.what;
        EXPECT_TRUE(fs::is_empty(untouched)) << c.what;
        struct stat st;
        ASSERT_EQ(::stat(untouched.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << c.what;
        fs::remove_all(home);
    }
}

// A session folder or file that another user owns may have been planted by whoever can write
// into this HOME (one on a shared folder): the client refuses it, though the invite inside is
// that of the running program. Only the owner counts, not the group.
TEST(LocalControl, ClientRefusesASessionFolderOrFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    SessionProgram program;
    const std::string folder = program.home() + "/.local/state/quorvane";
    const std::string file = session_file(program.home());
    const uid_t me = ::geteuid();
    const gid_t my_group = ::getegid();
    constexpr uid_t kNobody = 65534;
    struct Owners {
        uid_t folder_uid;
        gid_t folder_gid;
        uid_t file_uid;
        gid_t file_gid;
    };
    const struct Case {
        const char* what;
        Owners owners;
        const char* reply;
    } cases[] = {
        {"both the caller's", {me, my_group, me, my_group}, "CLOSED\n"},
        {"file another user's", {me, my_group, kNobody, my_group}, "OFFLINE\n"},
        {"folder another user's", {kNobody, my_group, me, my_group}, "OFFLINE\n"},
        {"both another user's", {kNobody, my_group, kNobody, my_group}, "OFFLINE\n"},
        {"another group only", {me, kNobody, me, kNobody}, "CLOSED\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(folder.c_str(), c.owners.folder_uid, c.owners.folder_gid), 0) << c.what;
        ASSERT_EQ(::chown(file.c_str(), c.owners.file_uid, c.owners.file_gid), 0) << c.what;
        ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
        EXPECT_EQ(pair_local(program.home(), "STOP\n"), c.reply) << c.what;
        // The client secures a folder of its own (0700) and leaves another user's as it was.
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.owners.folder_uid == me ? 0700u : 0750u) << c.what;
    }
    ASSERT_EQ(::chown(folder.c_str(), me, my_group), 0);
    ASSERT_EQ(::chown(file.c_str(), me, my_group), 0);
    EXPECT_EQ(pair_local(program.home(), "STOP\n"), "CLOSED\n");  // and serves its own again
}

TEST(LocalControl, SessionFileIsNeverSeenHalfWritten) {
    char dir[] = "/tmp/qv-home.XXXXXX";
    std::string home = ::mkdtemp(dir);
    fs::create_directories(home + "/.local/state/quorvane");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (!stop) {
            std::ifstream in(session_file(home));
            if (!in) continue;
            std::string text((std::istreambuf_iterator<char>(in)), {});
            ++reads;
            if (!channel::Invite::parse(text, std::nullopt)) ++partial;
        }
    });
    for (int i = 0; i < 5; ++i) {
        qv::ChildOptions opt;
        opt.env = {{"HOME", home}};
        opt.out = qv::Stream::null;
        auto c = qv::spawn({core_path()}, opt);
        ASSERT_TRUE(c.ok());
        std::this_thread::sleep_for(150ms);
        c->in.reset();
        ASSERT_TRUE(qv::wait_until(c->pid, qv::now() + 10s).ok());
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_FALSE(fs::exists(session_file(home)));  // removed when the program ended
    fs::remove_all(home);
}

}  // namespace
}  // namespace qv
