// The session program over real loopback sockets: HTTP limits and refusals, the answer format,
// the pairing-to-share flow through the front-end, start-up failure and shutdown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/src/bridge/link.h"
#include "tests/bridge/session_program.h"

namespace qv {
namespace {

using namespace qvtest;
using bridge::kPcPort;
using bridge::kPhonePort;

class Bridge : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { program = new SessionProgram(); }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
    }
    void SetUp() override { program->line("stop"); }
    static SessionProgram* program;
};
SessionProgram* Bridge::program = nullptr;

const std::string kCsp =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; img-src "
    "blob:; media-src blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'";

void expect_common_headers(const Answer& a) {
    EXPECT_EQ(a.head.substr(0, a.head.find("\r\n")),
              "HTTP/1.1 " + std::to_string(a.status) + " QV");
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(a.header("Content-Security-Policy"), kCsp);
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
    EXPECT_TRUE(a.head.ends_with("Connection: close\r\n")) << a.head;
}

TEST_F(Bridge, StartsWithAFreshStatusLine) {
    auto f = SessionProgram::fields(program->first_status());
    ASSERT_EQ(f.size(), 3u);
    auto bridge = SessionProgram::fields(f[0], ' ');
    ASSERT_EQ(bridge.size(), 5u);
    EXPECT_EQ(bridge[0].size(), 8u);
    EXPECT_EQ(f[0].substr(8), " false 0 0 ");
    EXPECT_EQ(f[1], "");
    EXPECT_EQ(f[2], "Pronto · crea o incolla un invito");
}

TEST_F(Bridge, StaticPagesAndHostRules) {
    struct Case {
        uint16_t port;
        std::string request;
        int status;
        std::string type;
    } cases[] = {
        {kPcPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", 200,
         "text/html; charset=utf-8"},
        {kPcPort, "GET /page.js HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", 200, "text/javascript"},
        {kPcPort, "GET /prova HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", 200,
         "text/html; charset=utf-8"},
        {kPhonePort, "GET / HTTP/1.1\r\nHost: 127.0.0.1:39381\r\n\r\n", 200,
         "text/html; charset=utf-8"},
        {kPhonePort, "GET / HTTP/1.1\r\nHost: 10.0.2.2:39381\r\n\r\n", 200,
         "text/html; charset=utf-8"},
        {kPcPort, "GET / HTTP/1.1\r\nHost: 10.0.2.2:39381\r\n\r\n", 403, "text/plain"},
        {kPcPort, "GET / HTTP/1.1\r\nHost: localhost:39380\r\n\r\n", 403,
         "text/plain; charset=utf-8"},
        {kPhonePort, "GET / HTTP/1.1\r\nHost: localhost:39381\r\n\r\n", 403,
         "text/plain; charset=utf-8"},
        {kPcPort, "POST /status HTTP/1.1\r\nHost: localhost:39380\r\n\r\n", 403, "text/plain"},
        {kPcPort, "GET / HTTP/1.1\r\nHost : 127.0.0.1:39380\r\n\r\n", 403, "text/plain"},
        {kPcPort, "GET / HTTP/1.1\r\nhOsT:   127.0.0.1:39380  \r\n\r\n", 200,
         "text/html; charset=utf-8"},
        {kPcPort, "GET /?x HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", 403, "text/plain"},
        {kPhonePort, "GET /page.js HTTP/1.1\r\nHost: 127.0.0.1:39381\r\n\r\n", 403, "text/plain"},
        {kPhonePort, "GET /prova HTTP/1.1\r\nHost: 127.0.0.1:39381\r\n\r\n", 403, "text/plain"},
        {kPcPort, "PUT / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n\r\n", 403, "text/plain"},
        {kPcPort, "GET / HTTP/1.1\r\n\r\n", 403, "text/plain"},
    };
    for (const auto& c : cases) {
        auto a = raw(c.port, c.request);
        ASSERT_TRUE(a.answered) << c.request;
        EXPECT_EQ(a.status, c.status) << c.request;
        EXPECT_EQ(a.header("Content-Type"), c.type) << c.request;
        if (c.request.find("Host: localhost:") != std::string::npos &&
            c.request.starts_with("GET")) {
            // A browser opened localhost: it is told the address that works.
            std::string port = std::to_string(c.port);
            EXPECT_EQ(a.body, "Rifiutato · apri http://127.0.0.1:" + port +
                                  "/ (Quorvane non risponde a localhost)");
        } else if (c.status == 403) {
            EXPECT_EQ(a.body, "Rifiutato");
        }
        expect_common_headers(a);
    }
}

TEST_F(Bridge, MalformedHeadsAreClosedWithoutAnswer) {
    const std::string ok = "GET / HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n";
    std::string long_header = "X-Pad: " + std::string(8193 - ok.size() - 11, 'a') + "\r\n";
    ASSERT_EQ(ok.size() + long_header.size() + 2, 8193u);
    std::string fits = "X-Pad: " + std::string(8192 - ok.size() - 11, 'a') + "\r\n";
    EXPECT_TRUE(raw(kPcPort, ok + fits + "\r\n").answered);  // exactly 8192 bytes
    const std::string cases[] = {
        ok + long_header + "\r\n",                        // 8193 bytes
        "GET / HTTP/1.1\nHost: 127.0.0.1:39380\r\n\r\n",  // LF without CR
        ok + "NoColonHere\r\n\r\n",                       // header without colon
        ok + "Host: 127.0.0.1:39380\r\n\r\n",             // repeated header
        ok + "X-Name: \xff\xfe\r\n\r\n",                  // not UTF-8
        ok + "\n\r\n",                                    // line shorter than 2 bytes
        ok,                                               // closed before the end
    };
    for (const auto& c : cases) {
        qv::Fd fd = connect(kPcPort);
        ASSERT_TRUE(qv::net::write_all(fd.get(), c).ok());
        ::shutdown(fd.get(), SHUT_WR);
        EXPECT_FALSE(read_answer(fd.get()).answered) << c.substr(0, 60);
    }
}

TEST_F(Bridge, PostChecks) {
    auto head = [](const std::string& extra) {
        return "POST /status HTTP/1.1\r\nHost: 127.0.0.1:39380\r\n" + extra + "\r\n";
    };
    const std::string origin = "Origin: http://127.0.0.1:39380\r\n";
    struct Case {
        std::string request;
        int status;  // 0: closed without an answer
    } cases[] = {
        {head(origin + "X-QV: 1\r\nContent-Length: 0\r\n"), 200},
        {head(origin + "X-QV: 1\r\nContent-Length: +0\r\n"), 200},
        {head("Origin: http://localhost:39380\r\nX-QV: 1\r\nContent-Length: 0\r\n"), 403},
        {head(origin + "Content-Length: 0\r\n"), 403},
        {head(origin + "X-QV: 2\r\nContent-Length: 0\r\n"), 403},
        {head(origin + "X-QV: 1\r\n"), 0},
        {head(origin + "X-QV: 1\r\nContent-Length: ten\r\n"), 0},
        {head(origin + "X-QV: 1\r\nContent-Length: 750001\r\n"), 0},
        {head(origin + "X-QV: 1\r\nTransfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n",
         403},
    };
    for (const auto& c : cases) {
        auto a = raw(kPcPort, c.request);
        EXPECT_EQ(a.answered ? a.status : 0, c.status) << c.request;
    }
    auto phone_origin = raw(kPhonePort,
                            "POST /next HTTP/1.1\r\nHost: 10.0.2.2:39381\r\nOrigin: "
                            "http://127.0.0.1:39381\r\nX-QV: 1\r\n"
                            "Content-Length: 1\r\n\r\n0");
    EXPECT_EQ(phone_origin.status, 403);
}

TEST_F(Bridge, BodyLimitIsExact) {
    std::string body(750000, 'x');
    body[0] = '\xff';
    auto a = post(kPcPort, "/frame", body, std::string(32, 'a'));
    ASSERT_TRUE(a.answered);  // read in full, then refused: no claim
    EXPECT_EQ(a.status, 403);
    EXPECT_FALSE(post(kPcPort, "/frame", body + "x", std::string(32, 'a')).answered);
}

TEST_F(Bridge, SingleWaitAndDeadline) {
    const std::string head =
        "POST /status HTTP/1.1\r\nHost: 127.0.0.1:39380\r\nOrigin: http://127.0.0.1:39380\r\n"
        "X-QV: 1\r\nContent-Length: 20\r\n\r\n";
    {  // head, then a pause: one wait of 2 s ends it
        qv::Fd fd = connect(kPcPort);
        auto start = qv::now();
        ASSERT_TRUE(qv::net::write_all(fd.get(), head).ok());
        EXPECT_FALSE(read_answer(fd.get()).answered);
        auto took = qv::now() - start;
        EXPECT_GE(took, 1900ms);
        EXPECT_LT(took, 3900ms);
    }
    {  // a trickled body is cut off at the 4-second deadline
        qv::Fd fd = connect(kPcPort);
        auto start = qv::now();
        ASSERT_TRUE(qv::net::write_all(fd.get(), head).ok());
        bool closed = false;
        for (int i = 0; i < 19 && !closed; ++i) {
            std::this_thread::sleep_for(300ms);
            closed = !qv::net::write_all(fd.get(), std::string_view("x")).ok();
        }
        EXPECT_FALSE(read_answer(fd.get()).answered);
        auto took = qv::now() - start;
        EXPECT_GE(took, 3900ms);
        EXPECT_LT(took, 5900ms);
    }
}

TEST_F(Bridge, StalledClientsDoNotStopTheOtherWorkers) {
    std::vector<qv::Fd> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(connect(kPcPort));
        ASSERT_TRUE(qv::net::write_all(stalled.back().get(), std::string_view("GET / HT")).ok());
    }
    for (int i = 0; i < 4; ++i) stalled.push_back(connect(kPhonePort));
    auto a = get(kPcPort, "/");
    EXPECT_EQ(a.status, 200);
    auto b = post(kPcPort, "/status", "");
    EXPECT_EQ(b.body, "- false 0 0 none 0 0");
}

// Connections that sent part of a head cost no worker either: with a dozen of them on each port
// (three times the workers), a request is answered while every one of them is still open, and
// each is still closed without an answer after its 2-second wait.
TEST_F(Bridge, PartialHeadsDoNotHoldWorkers) {
    std::vector<qv::Fd> slow;
    for (uint16_t port : {kPcPort, kPhonePort}) {
        for (int i = 0; i < 12; ++i) {
            slow.push_back(connect(port));
            ASSERT_TRUE(
                qv::net::write_all(slow.back().get(), std::string_view("POST /status HT")).ok());
        }
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(post(kPcPort, "/status", "").body, "- false 0 0 none 0 0");
    EXPECT_EQ(post(kPhonePort, "/pair", "x").status, 403);
    // None of the slow ones has been closed yet: the answers did not wait for their workers.
    for (const auto& fd : slow) {
        char byte;
        EXPECT_EQ(::recv(fd.get(), &byte, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    // A head completed within the wait is served; one that stalls is closed without an answer.
    ASSERT_TRUE(
        qv::net::write_all(slow[0].get(), std::string_view("TP/1.1\r\nHost: 127.0.0.1:39380\r\n"
                                                           "Origin: http://127.0.0.1:39380\r\n"
                                                           "X-QV: 1\r\nContent-Length: 0\r\n\r\n"))
            .ok());
    EXPECT_EQ(read_answer(slow[0].get()).body, "- false 0 0 none 0 0");
    EXPECT_FALSE(read_answer(slow[1].get()).answered);
}

// Idle connections cost a descriptor, not a worker: with a dozen silent clients on each port, or
// two thousand on one, requests are still answered at once, and the silent ones are still closed
// after their one 2-second wait.
TEST_F(Bridge, IdleConnectionsDoNotDelayRequests) {
    auto answered_at_once = [](const char* what) {
        auto start = qv::now();
        auto a = post(kPcPort, "/status", "");
        EXPECT_EQ(a.body, "- false 0 0 none 0 0") << what;
        EXPECT_LT(qv::now() - start, 1s) << what;
        start = qv::now();
        EXPECT_EQ(post(kPhonePort, "/pair", "x").status, 403) << what;
        EXPECT_LT(qv::now() - start, 1s) << what;
    };
    {
        std::vector<qv::Fd> idle;
        for (int i = 0; i < 12; ++i) idle.push_back(connect(kPcPort));
        for (int i = 0; i < 12; ++i) idle.push_back(connect(kPhonePort));
        std::this_thread::sleep_for(100ms);
        answered_at_once("12 idle connections per port");
    }
    {
        std::vector<qv::Fd> idle;
        for (int i = 0; i < 2000; ++i) {
            idle.push_back(connect(kPcPort));
            ASSERT_TRUE(idle.back().valid()) << i;
        }
        answered_at_once("2000 idle connections");
        // Each is closed without an answer once its one wait is over.
        auto start = qv::now();
        EXPECT_FALSE(read_answer(idle.front().get()).answered);
        EXPECT_FALSE(read_answer(idle.back().get()).answered);
        EXPECT_LT(qv::now() - start, 3900ms);
    }
    {  // a silent connection alone is closed after its one 2-second wait
        qv::Fd fd = connect(kPcPort);
        auto start = qv::now();
        EXPECT_FALSE(read_answer(fd.get()).answered);
        auto took = qv::now() - start;
        EXPECT_GE(took, 1900ms);
        EXPECT_LT(took, 3900ms);
    }
}

TEST_F(Bridge, PairingToShareThroughTheFrontEnd) {
    std::string pin = program->pin();
    auto pair = post(kPhonePort, "/pair", pin);
    ASSERT_EQ(pair.status, 200);
    std::string token = pair.body;
    const std::string key = "00112233445566778899aabbccddeeff";
    auto claim = post(kPcPort, "/claim", "browser manual", key);
    ASSERT_EQ(claim.status, 200);
    std::string code = claim.body;

    auto status = SessionProgram::fields(program->line(""))[0];
    EXPECT_EQ(status, pin + " true 0 0 " + code + " browser manual");
    program->line("approve " + code + " ");  // trailing blank: no approval
    EXPECT_EQ(post(kPcPort, "/status", "", key).body, "- true 0 0 pending 0 0");
    status = SessionProgram::fields(program->line("approve " + code))[0];
    EXPECT_EQ(status, pin + " true 0 0 ");
    EXPECT_EQ(post(kPcPort, "/status", "", key).body, "- true 0 0 approved 0 0");

    EXPECT_EQ(post(kPcPort, "/manual", "browser", key).body, "ok");
    EXPECT_EQ(post(kPcPort, "/frame", "\xff\xd8 frame \xff\xd9", key).body, "ok");
    auto next = post(kPhonePort, "/next", "0", token);
    EXPECT_EQ(next.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(next.header("X-Frame"), "1");
    EXPECT_EQ(next.header("X-Surface"), "browser");
    EXPECT_EQ(next.header("X-Manual"), "true");
    EXPECT_EQ(next.body, "\xff\xd8 frame \xff\xd9");
    EXPECT_EQ(post(kPhonePort, "/seen", "1", token).body, "ok");
    // The phone's tab input waits until the PC page has handed it to the tab and told the outcome.
    auto phone_input = std::async(
        std::launch::async, [&] { return post(kPhonePort, "/input", "1 1 click 10 20", token); });
    auto command = post(kPcPort, "/commands", "", key);
    ASSERT_EQ(command.status, 200);
    ASSERT_NE(command.body, "none");
    std::string id = command.body.substr(0, command.body.find(' '));
    EXPECT_EQ(command.body, id + " click 10 20");
    EXPECT_EQ(post(kPcPort, "/applied", id + " ok", key).body, "ok");
    EXPECT_EQ(phone_input.get().body, "ok");
    EXPECT_EQ(post(kPcPort, "/frame", "\xff\xd8\xff\xd9", key).body, "ok");
    EXPECT_EQ(SessionProgram::fields(program->line(""))[0], pin + " true browser 1 ");

    program->line("Stop");  // no effect
    program->line("stop ");
    EXPECT_EQ(post(kPcPort, "/status", "", key).body.substr(0, 16), "- true browser 1");
    auto after = SessionProgram::fields(program->line("stop"))[0];
    EXPECT_NE(after.substr(0, 8), pin);
    EXPECT_EQ(after.substr(8), " false 0 0 ");
    EXPECT_EQ(post(kPhonePort, "/next", "1", token).status, 403);
    EXPECT_EQ(post(kPcPort, "/status", "", key).body, "- false 0 0 none 1 0");
}

// Wrong PINs count per local user: another user of this computer who tries five wrong ones has
// used up the PIN for themselves, not for the phone of the user who runs the bridge.
TEST_F(Bridge, WrongPinsOfAnotherUserDoNotUseUpThePin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    std::string pin = program->pin();
    std::string wrong = pin == "00000000" ? "11111111" : "00000000";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        for (int i = 0; i < 5; ++i) {
            if (post(kPhonePort, "/pair", wrong).status != 403) ::_exit(3);
        }
        // Used up for this user, and said so: the right PIN is refused as spent.
        ::_exit(post(kPhonePort, "/pair", pin).status == 429 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(program->pin(), pin);
    EXPECT_EQ(post(kPhonePort, "/pair", pin).status, 200);
}

TEST_F(Bridge, PeerCommandsAnswerInTheStatusLine) {
    auto f = SessionProgram::fields(program->line("peer JOIN QV9-nonsense"));
    EXPECT_EQ(f[2], "Controlla invito e sessione · INVALID");
    f = SessionProgram::fields(program->line("peer STOP"));
    EXPECT_EQ(f[2], "Sessione terminata");
    // A paired phone makes every peer command but STOP busy.
    ASSERT_EQ(post(kPhonePort, "/pair", program->pin()).status, 200);
    f = SessionProgram::fields(program->line("peer RESULT"));
    EXPECT_EQ(f[2], "Controlla invito e sessione · BUSY");
    f = SessionProgram::fields(program->line("peer STOP"));
    EXPECT_EQ(f[2], "Sessione terminata");
}

TEST_F(Bridge, SecondProgramFailsAndTheFirstKeepsRunning) {
    qv::ChildOptions opt;
    opt.in = qv::Stream::null;
    opt.out = qv::Stream::null;
    opt.err = qv::Stream::pipe;
    auto second = qv::spawn({core_path()}, opt);
    ASSERT_TRUE(second.ok());
    qv::LineReader err(second->err.get());
    auto first_line = err.read_line(4096, qv::now() + 10s);
    ASSERT_TRUE(first_line.ok());
    EXPECT_EQ(*first_line, "Avvio non riuscito. Controlla se Quorvane è già aperto.");
    auto reason = err.read_line(4096, qv::now() + 10s);
    ASSERT_TRUE(reason.ok());
    EXPECT_EQ(*reason, "Address already in use");
    auto status = qv::wait_until(second->pid, qv::now() + 10s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(get(kPcPort, "/").status, 200);  // the first one still serves
}

// A front-end that asks for state words gets each status line with a fourth field (and a fifth,
// sixth and seventh, the file transfer, the phone PIN's state and the session's time, empty
// here); the three fields before them are those of a front-end that does not ask.
TEST(SessionProgramCodes, TheFourthFieldNamesTheState) {
    SessionProgram p({}, {}, {"--status-codes"});
    struct Case {
        std::string line, status, code;
    };
    for (const Case& c : std::vector<Case>{
             {"", "Pronto · crea o incolla un invito", "READY"},
             {"peer JOIN QV9-nonsense", "Controlla invito e sessione · INVALID", "REFUSED INVALID"},
             {"peer STOP", "Sessione terminata", "ENDED"},
             {"peer DIRECT", "Invito valido 3 minuti · condividilo solo con il tecnico", "OFFERED"},
             {"peer DIRECT", "Controlla invito e sessione · BUSY", "REFUSED BUSY"},
             {"peer STOP", "Sessione terminata", "ENDED"},
         }) {
        SCOPED_TRACE(c.line);
        auto f = SessionProgram::fields(p.line(c.line));
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(f[2], c.status);
        EXPECT_EQ(f[3], c.code);
        EXPECT_EQ(f[4], "");
        EXPECT_EQ(f[5], "");
        EXPECT_EQ(f[6], "");
    }
}

// A front-end that reads state words is told why the start failed, on standard output.
TEST_F(Bridge, SecondProgramTellsItsReasonWord) {
    qv::ChildOptions opt;
    opt.in = qv::Stream::null;
    opt.err = qv::Stream::null;
    auto second = qv::spawn({core_path(), "--status-codes"}, opt);
    ASSERT_TRUE(second.ok());
    qv::LineReader out(second->out.get());
    auto line = out.read_line(4096, qv::now() + 10s);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, "START_FAILED PORTS_BUSY");
    auto status = qv::wait_until(second->pid, qv::now() + 10s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0);
}

TEST(SessionProgramEnd, EndOfInputEndsTheProcess) {
    auto* p = new SessionProgram();
    pid_t pid = p->child().pid;
    p->child().in.reset();
    auto status = qv::wait_until(pid, qv::now() + 10s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0);
    // A restarted program binds the ports at once, though the first closed connections.
    SessionProgram again;
    EXPECT_EQ(SessionProgram::fields(again.first_status()).size(), 3u);
    EXPECT_EQ(get(kPcPort, "/").status, 200);
    delete p;
}

// CPU time (user and system) the process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    auto dir = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return static_cast<size_t>(std::distance(dir, std::filesystem::directory_iterator()));
}

// With the descriptor table full, connections that find no descriptor are closed and the
// accepting side waits for the next one instead of spinning; the bridge serves again as soon as
// descriptors are free.
TEST(SessionProgramDescriptors, FullTableNeitherSpinsNorStopsTheBridge) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The sanitizers' vptr check opens a pipe to read memory; with the table full it cannot, and
    // it ends the program at the first virtual call.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
#endif
    size_t at_start;
    {
        SessionProgram probe;
        std::this_thread::sleep_for(200ms);
        at_start = open_descriptors(probe.child().pid);
    }
    ASSERT_GT(at_start, 3u);
    std::string limit = std::to_string(at_start + 3);
    SessionProgram tight({"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"});
    pid_t pid = tight.child().pid;
    ASSERT_EQ(SessionProgram::fields(tight.first_status()).size(), 3u);

    std::vector<qv::Fd> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect(kPcPort));
    std::this_thread::sleep_for(300ms);
    auto before = cpu_time(pid);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpu_time(pid) - before, 250ms) << "the accepting side spins";
    idle.clear();

    // The silent connections have had their wait; requests are served again.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(post(kPcPort, "/status", "").body, "- false 0 0 none 0 0");
    EXPECT_EQ(get(kPcPort, "/").status, 200);
}

}  // namespace
}  // namespace qv
