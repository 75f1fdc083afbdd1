// The MCP server loop and the peer tools, served in-process with a local control client that the
// test supplies.
#include "core/src/mcp/protocol.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "tests/mcp/raw_cases.h"

namespace qv::mcp::protocol {
namespace {

using mcp_test::err;
using mcp_test::init_answer;
using mcp_test::init_line;
using mcp_test::ok;
using mcp_test::req;
using mcp_test::tools_result;

// An in-memory file holding `bytes`, positioned at its start.
qv::Fd memory_file(const std::string& bytes) {
    // The descriptor is owned by the returned Fd, and the memory goes away when the last
    // descriptor to it closes.
    qv::Fd fd(::memfd_create("mcp", 0));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write leaves the offset at the end, where the server would read nothing, so it is moved
    // back to the first byte.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    return fd;
}

// Returns everything in the file from its start, whatever the offset was, and leaves the offset at
// the end.
std::string contents(int fd) {
    std::string out;
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// A local control client that answers each word from a table and records what was sent.
struct FakeLocal {
    std::vector<std::pair<std::string, std::string>> answers;  // word → reply; absent: failure
    // Holds each word in the order asked, including those that had no answer, so a test can tell
    // "asked and failed" from "not asked".
    std::vector<std::string> sent;

    // The returned function points back at this object and does not copy it. The FakeLocal must
    // outlive the client and stay in place; answers added after this call are seen too.
    Local client() {
        return [this](std::string_view word) -> qv::Result<std::string> {
            // Recorded before the lookup, so a failing word is counted as well.
            sent.emplace_back(word);
            for (const auto& [w, reply] : answers) {
                if (w == word) return reply;
            }
            return qv::errc::unexpected_eof;
        };
    }
};

// Everything the server wrote, together with how its loop ended.
struct Served {
    std::string output;
    qv::Result<void> status;
};

// Runs the loop over the whole input until it ends and collects the output even when it ends with
// an error. No file watch is passed, so these sessions have no file tools.
Served serve(const std::string& input, const Local& local) {
    qv::Fd in = memory_file(input);
    qv::Fd out = memory_file("");
    auto status = run(in.get(), out.get(), local);
    return {contents(out.get()), status};
}

// The same table that the program test feeds to the real executable. In-process the words sent to
// the session program can be checked as well. The client has no answers here, so each word it is
// asked fails.
TEST(McpServer, RawLines) {
    for (const mcp_test::RawCase& c : mcp_test::raw_cases()) {
        SCOPED_TRACE(c.name);
        FakeLocal local;
        const Served served = serve(c.input, local.client());
        EXPECT_EQ(served.output, c.output);
        EXPECT_EQ(local.sent, c.sent);
    }
}

// Looks at the final status alone. The end of the input is a normal stop even when the last line
// has no line feed.
TEST(McpServer, StopsWithAnErrorOnlyForBadInput) {
    struct Case {
        std::string name;
        std::string input;
        bool ok;
    };
    // The 70000 blanks hold no line feed at all, so the length limit has to act on an unfinished
    // line. The byte FE cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"end of input", req("1", "ping"), true},
        {"unterminated last line", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
        {"too long", mcp_test::ping_of_length(65536), false},
        {"too long without line feed", std::string(70000, ' '), false},
        {"not UTF-8", "{}\xFE\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLocal local;
        EXPECT_EQ(serve(c.input, local.client()).status.ok(), c.ok);
    }
}

TEST(McpServer, ReadFailureStopsSilently) {
    qv::Fd out = memory_file("");
    FakeLocal local;
    // Descriptor -1 makes the first read fail. The loop must report the error and write no reply
    // or error envelope for it.
    EXPECT_FALSE(run(-1, out.get(), local.client()).ok());
    EXPECT_EQ(contents(out.get()), "");
}

TEST(McpServer, WriteFailureStopsBeforeTheNextLine) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    qv::Fd mine(pair[0]), theirs(pair[1]);
    theirs.reset();  // the client has gone away
    // Two lines are ready to read. The reply to the first one fails to go out, and the second
    // would send CHECK if the loop went on.
    qv::Fd in = memory_file(init_line + req("1", "tools/call", R"({"name":"peer_check"})"));
    FakeLocal local;
    // CHECK has an answer, so an empty record below means the call was not reached, not that it
    // failed.
    local.answers = {{"CHECK", "CONNECTED"}};
    EXPECT_FALSE(run(in.get(), mine.get(), local.client()).ok());
    EXPECT_TRUE(local.sent.empty());
}

// Pairs each tool with the one word it may send. A tool that sent a second word, or another tool's
// word, would show up in the record.
TEST(McpServer, ToolsSendTheirOwnWordOnly) {
    const std::vector<std::pair<std::string, std::string>> tools = {
        {"peer_check", "CHECK"},       {"peer_summary", "SUMMARY"}, {"peer_power", "POWER"},
        {"peer_print_start", "PRINT"}, {"peer_result", "RESULT"},   {"peer_disconnect", "STOP"},
        {"peer_code", "CODE"},
    };
    for (const auto& [name, word] : tools) {
        SCOPED_TRACE(name);
        FakeLocal local;
        // The expected word alone gets an answer; a different word would turn the reply into an
        // error text.
        local.answers = {{word, "PENDING"}};
        const Served served = serve(
            init_line + req("1", "tools/call", R"({"name":")" + name + R"("})"), local.client());
        EXPECT_EQ(local.sent, std::vector<std::string>{word});
        EXPECT_EQ(served.output,
                  init_answer +
                      ok("1", R"({"isError":false,"content":[{"type":"text","text":"PENDING"}]})"));
    }
}

// Fixes which replies count as refusals. A refusal word must match the whole reply in the same
// case, so "DENIED " with a trailing blank is an ordinary text. The other mark is the beginning
// "Apri " with its blank: "Apri il pannello" is an error, "Apri" is not.
TEST(McpServer, ToolResultFlagsRefusalsAndQuotesTheText) {
    struct Case {
        std::string reply;
        bool is_error;
        std::string quoted;
    };
    std::vector<Case> cases = {
        {"DENIED", true, R"("DENIED")"},
        {"DENIED ", false, R"("DENIED ")"},
        {"denied", false, R"("denied")"},
        {" DENIED", false, R"(" DENIED")"},
        {"", false, R"("")"},
        {"PENDING", false, R"("PENDING")"},
        {"CLOSED", false, R"("CLOSED")"},
        {"Apri ", true, R"("Apri ")"},
        {"Apri il pannello", true, R"("Apri il pannello")"},
        {"Apri", false, R"("Apri")"},
        {"apri qualcosa", false, R"("apri qualcosa")"},
        {"SUMMARY macOS 14.4\tCPU 8", false, R"("SUMMARY macOS 14.4\u0009CPU 8")"},
        {"riga uno\nriga \"due\"\\", false, R"("riga uno\nriga \"due\"\\")"},
        {"Timeout · verifica l’esito sul dispositivo", false,
         R"("Timeout · verifica l’esito sul dispositivo")"},
    };
    // Each of these words alone is a refusal. They contain nothing to escape, so the expected JSON
    // is the word between quotes.
    for (const char* word : {"BUSY", "DENIED", "INVALID", "OFFLINE", "CANCELLED", "UNVERIFIED",
                             "UNAVAILABLE", "AUTH_FAILED", "NOT_CONFIRMED", "COMMAND_FAILED"}) {
        cases.push_back({word, true, std::string("\"") + word + "\""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeLocal local;
        local.answers = {{"RESULT", c.reply}};
        // request() is called directly with the session already initialized, so the reply stands
        // alone and has no line feed at its end.
        bool initialized = true;
        const auto reply = request(
            R"({"jsonrpc":"2.0","id":"r","method":"tools/call","params":{"name":"peer_result"}})",
            initialized, local.client());
        // Stops before the reply is read when there is none.
        ASSERT_TRUE(reply.has_value());
        // The comparison is on exact bytes, including member order and the string id "r" given
        // back as it came.
        EXPECT_EQ(*reply, std::string(R"({"jsonrpc":"2.0","id":"r","result":{"isError":)") +
                              (c.is_error ? "true" : "false") +
                              R"(,"content":[{"type":"text","text":)" + c.quoted + "}]}}");
    }
}

// The names tried are an unknown tool, an empty name, a command word in place of a tool name, and
// a known tool with a blank added. Names are matched whole, and a miss gives INVALID without
// asking the session program.
TEST(McpServer, CallOutsideTheTableSendsNothing) {
    FakeLocal local;
    // VIEW has an answer although no tool may send it, so a name wrongly turned into a word would
    // be seen.
    local.answers = {{"CHECK", "CONNECTED"}, {"VIEW", "PENDING"}};
    for (const char* name : {"peer_view", "", "CHECK", "peer_check "}) {
        SCOPED_TRACE(name);
        const Outcome outcome = call(name, local.client());
        EXPECT_TRUE(outcome.is_error);
        EXPECT_EQ(outcome.text, "INVALID");
    }
    // Checked before the next call, which does send its word.
    EXPECT_TRUE(local.sent.empty());
    // POWER has no answer, so the client fails as if no session program were running, and the tool
    // turns that failure into a text for the user.
    const Outcome offline = call("peer_power", local.client());
    EXPECT_TRUE(offline.is_error);
    EXPECT_EQ(offline.text, "Apri Quorvane sul computer locale.");
}

TEST(McpServer, ErrorEnvelope) {
    // The id is passed as raw JSON and goes into the reply as written, escape included. Without a
    // second argument the code is -32602.
    EXPECT_EQ(
        error(R"("x\"")"),
        R"({"jsonrpc":"2.0","id":"x\"","error":{"code":-32602,"message":"Richiesta MCP non supportata"}})");
    // err() ends its line with a line feed and error() does not, hence the one added here.
    EXPECT_EQ(error("null", parse_error) + "\n", err("null", -32700));
    EXPECT_EQ(tools(), mcp_test::tools_result);
}

// The file tools: the elements "tools/list" gains in a session whose both computers offer files.
const std::string file_tool_list =
    R"(,{"name":"peer_send_file","description":"Invia un file al computer abbinato, dopo il consenso del suo utente; path è il percorso assoluto del file. Segui poi l’invio con peer_file_status.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"Percorso assoluto del file da inviare"}},"required":["path"],"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true}})"
    R"(,{"name":"peer_file_status","description":"Leggi il file in invio o in ricezione, o l’ultimo esito: FASE OUT|IN BYTE_ARRIVATI BYTE_TOTALI DETTAGLIO NOME, oppure IDLE.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true}})"
    R"(,{"name":"peer_cancel_files","description":"Annulla gli invii e le ricezioni di file in corso.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":true}})";

// Cuts the closing "]}" off a tool list, adds the file tools and closes it again. The list must
// end in exactly those two characters and hold at least one tool, since the added text starts with
// a comma.
std::string with_files(const std::string& list) {
    return list.substr(0, list.size() - 2) + file_tool_list + "]}";
}

// The expected line for a file tool refused as a protocol error. The message is inserted without
// escaping, so it must not contain quotes or backslashes.
std::string error_line(const std::string& id, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32602,"message":")" + message +
           "\"}}\n";
}

// The expected line for a tool that ran, whether or not it reports an error. `quoted` is already a
// JSON string with its quotes.
std::string text_result(const std::string& id, bool is_error, const std::string& quoted) {
    return ok(id, std::string(R"({"isError":)") + (is_error ? "true" : "false") +
                      R"(,"content":[{"type":"text","text":)" + quoted + "}]}");
}

// One line through request() with a file watch whose FILES answer is `files` (nothing: the
// session program does not answer).
struct Watched {
    FakeLocal local;
    FileWatch watch;
    // Set by default so that a test can call tools without a handshake; a test that sends
    // initialize clears it first.
    bool initialized = true;
    explicit Watched(std::optional<std::string> files) {
        if (files) local.answers.push_back({"FILES", *files});
        // The watch and the tools share one FakeLocal, so `sent` shows FILES and the tool's own
        // word in the order they were asked. The client points into this object, which must
        // therefore not be copied or moved.
        watch.ask = local.client();
    }
    // req() lines end in a line feed, while request() takes the line without it and replies
    // without it. It is cut here and put back, so results compare with ok() and err(). No reply
    // gives an empty string.
    std::string line(const std::string& text) {
        auto reply = request(text.substr(0, text.size() - 1), initialized, local.client(), &watch);
        return reply ? *reply + "\n" : "";
    }
};

TEST(McpFileTools, ListedOnlyInASessionWhoseComputersBothCarryFiles) {
    struct Case {
        std::optional<std::string> files;
        bool list_changes;  // what initialize declares
        std::string listed;
        std::string send_refusal;  // the error of a file tool; empty: it runs
    };
    // The path must name a readable regular file on the machine, because the READY rows expect the
    // send to go through.
    const std::string send =
        req("2", "tools/call", R"({"name":"peer_send_file","arguments":{"path":"/etc/hostname"}})");
    // The answer to FILES decides everything. P1 makes the file tools unknown names; P2 declares
    // that the list may change but does not list them; READY offers them, with or without a
    // transfer after it. An unexpected answer such as BUSY is treated like no answer.
    const std::vector<Case> cases = {
        {std::nullopt, false, tools_result,
         "Invio di file non disponibile · apri Quorvane sul computer locale"},
        {"OFFLINE", false, tools_result,
         "Invio di file non disponibile · nessuna sessione con l’altro computer"},
        {"P1", false, tools_result, "Richiesta MCP non supportata"},
        {"BUSY", false, tools_result,
         "Invio di file non disponibile · apri Quorvane sul computer locale"},
        {"P2", true, tools_result,
         "Invio di file non disponibile · l’altro computer non riceve file"},
        {"READY", true, with_files(tools_result), ""},
        {"READY MOVING OUT 5 10 - a.bin", true, with_files(tools_result), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.value_or("no session program"));
        Watched w(c.files);
        // The handshake is part of this test, so the session starts uninitialized.
        w.initialized = false;
        const std::string init = w.line(init_line);
        if (c.list_changes) {
            std::string changing = init_answer;
            // The two handshakes differ in one flag: the first "false" in the usual answer becomes
            // "true".
            changing.replace(changing.find("false"), 5, "true");
            EXPECT_EQ(init, changing);
        } else {
            EXPECT_EQ(init, init_answer);  // the bytes of every session of the first protocol
        }
        EXPECT_EQ(w.line(req("1", "tools/list")), ok("1", c.listed));
        // SEND has an answer in each row, so a refusal comes from the state of the session and not
        // from a missing reply.
        w.local.answers.push_back({"SEND /etc/hostname", "PENDING"});
        const std::string sent = w.line(send);
        if (c.send_refusal.empty()) {
            EXPECT_EQ(sent, text_result("2", false, R"("PENDING")"));
        } else {
            EXPECT_EQ(sent, error_line("2", c.send_refusal));
        }
        // The tools of the first protocol and the unknown names answer as always.
        EXPECT_EQ(w.line(req("3", "tools/call", R"({"name":"peer_send_files"})")),
                  err("3", -32602));
        // Nothing is sent where the tool does not exist.
        EXPECT_EQ(std::count(w.local.sent.begin(), w.local.sent.end(), "SEND /etc/hostname"),
                  c.send_refusal.empty() ? 1 : 0);
    }
}

TEST(McpFileTools, WithoutAWatchThereAreNoFileTools) {
    FakeLocal local;
    // FILES would say READY, yet it is not asked: without a watch the server has no reason to
    // look, and the file tool is an unknown name.
    local.answers = {{"FILES", "READY"}};
    const Served served =
        serve(init_line + req("1", "tools/list") +
                  req("2", "tools/call", R"({"name":"peer_file_status","arguments":{}})"),
              local.client());
    EXPECT_EQ(served.output, init_answer + ok("1", tools_result) + err("2", -32602));
    EXPECT_TRUE(local.sent.empty());
}

TEST(McpFileTools, ListChangedTellsWhenTheToolsComeAndGo) {
    // A pipe keeps the input open between the steps. A memory file would be at its end at once,
    // and the loop would stop before any change.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    qv::Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    qv::Fd out = memory_file("");
    // `files` is changed by the client thread while the server reads it through the watch on the
    // main thread, so both sides take this lock.
    std::mutex mutex;
    std::string files = "OFFLINE";
    const Local watch = [&](std::string_view word) -> qv::Result<std::string> {
        std::lock_guard lock(mutex);
        if (word != "FILES") return qv::errc::unexpected_eof;
        return files;
    };
    auto set = [&](const char* answer) {
        std::lock_guard lock(mutex);
        files = answer;
    };
    // The assertion returns from this lambda alone; the client thread goes on and still closes the
    // pipe at the end.
    auto write_line = [&](const std::string& line) {
        ASSERT_EQ(::write(write_end.get(), line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
    };
    std::thread client([&] {
        using namespace std::chrono_literals;
        write_line(init_line + req("1", "tools/list"));
        // Gives the server time to answer both lines while FILES still says OFFLINE, so that the
        // first list has no file tools.
        std::this_thread::sleep_for(200ms);
        set("READY");  // a session with files begins
        // Longer than one poll interval, so the server has to notice the change while no request
        // arrives.
        std::this_thread::sleep_for(files_poll + 500ms);
        write_line(req("2", "tools/list"));
        std::this_thread::sleep_for(300ms);
        set("OFFLINE");  // and ends
        std::this_thread::sleep_for(files_poll + 500ms);
        // Closing the write end is what ends the input. Without it run() below would keep waiting,
        // and the join would not be reached.
        write_end.reset();
    });
    // The same function serves as the client for the tools and as the watch. run() returns after
    // the client thread has closed the pipe, so the join is short.
    auto status = run(read_end.get(), out.get(), watch, watch);
    client.join();
    EXPECT_TRUE(status.ok());
    const std::string changed = std::string(list_changed) + "\n";
    // The order is the point: the list without file tools, a notice, the list with them, a second
    // notice. An extra notice for an unchanged state would break the match.
    EXPECT_EQ(contents(out.get()), init_answer + ok("1", tools_result) + changed +
                                       ok("2", with_files(tools_result)) + changed);
}

TEST(McpFileTools, SendRefusesWhatIsNotAReadableRegularFile) {
    char templ[] = "/tmp/qv-mcp-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::filesystem::path dir = templ;
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the test uses it.
    std::ofstream(dir / "report.log") << "righe";
    std::ofstream(dir / "closed.log") << "x";
    std::filesystem::permissions(dir / "closed.log", std::filesystem::perms::none);
    // Opening a FIFO for reading in the ordinary way waits for a writer, so a server that did so
    // would hang here instead of refusing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "report.log", dir / "link.log");
    // Links are judged by what they lead to: link.log reaches a regular file and is sent, this one
    // reaches a device and is refused.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    const std::string d = dir.string();
    struct Case {
        std::string path;     // as the JSON text holds it
        std::string refusal;  // empty: sent
    };
    std::vector<Case> cases = {
        {"report.log", "Percorso non assoluto · indica il percorso completo del file, da /"},
        {"", "Percorso non assoluto · indica il percorso completo del file, da /"},
        {"./" + d.substr(1) + "/report.log",
         "Percorso non assoluto · indica il percorso completo del file, da /"},
        {d, "È una cartella · indica un solo file"},
        {d + "/missing.log", "File non trovato · controlla il percorso"},
        {d + "/report.log/x", "File non trovato · controlla il percorso"},
        {d + "/fifo", "Non è un file normale · si inviano solo file normali"},
        {d + "/zero", "Non è un file normale · si inviano solo file normali"},
        {d + "/report.log\\u0000.png", "Percorso non valido"},
        {"/" + std::string(2000, 'a'), "Percorso troppo lungo"},
        {d + "/report.log", ""},
        {d + "/link.log", ""},
    };
    // The owner of every file reads it anyway.
    if (::geteuid() != 0)
        cases.push_back({d + "/closed.log", "File non leggibile · controlla i permessi"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Watched w("READY");
        // The row with the NUL has no usable SEND word, so it gets an empty path here; it is
        // refused before the answer could matter. In the other rows the JSON text and the path are
        // the same.
        const std::string decoded = c.path == d + "/report.log\\u0000.png" ? "" : c.path;
        w.local.answers.push_back({"SEND " + decoded, "PENDING"});
        const std::string reply =
            w.line(req("7", "tools/call",
                       R"({"name":"peer_send_file","arguments":{"path":")" + c.path + R"("}})"));
        if (c.refusal.empty()) {
            EXPECT_EQ(reply, text_result("7", false, R"("PENDING")"));
            // FILES is asked first to learn whether the tools exist. The path then goes out as
            // given, even for the link.
            EXPECT_EQ(w.local.sent, (std::vector<std::string>{"FILES", "SEND " + c.path}));
        } else {
            // A bad path is a tool result with isError set, not a protocol error, so the text
            // reaches the caller of the tool.
            EXPECT_EQ(reply, text_result("7", true, quote(c.refusal)));
            EXPECT_EQ(w.local.sent, std::vector<std::string>{"FILES"});
        }
    }
    std::filesystem::remove_all(dir);
}

// Wrong arguments get an error envelope with one fixed message, whichever file tool was called.
// Missing, extra and wrongly typed members are all refused, and so are an array in place of the
// object and a path with half a surrogate pair.
TEST(McpFileTools, ArgumentsMustBeTheToolsOwn) {
    const std::string bad =
        "Argomenti non validi · peer_send_file vuole solo path, una stringa; gli altri nessuno";
    for (const std::string params :
         {R"({"name":"peer_send_file"})", R"({"name":"peer_send_file","arguments":{}})",
          R"({"name":"peer_send_file","arguments":{"path":7}})",
          R"({"name":"peer_send_file","arguments":{"path":"/etc/hostname","force":true}})",
          R"({"name":"peer_send_file","arguments":{"path":"\ud800"}})",
          R"({"name":"peer_send_file","arguments":[]})",
          R"({"name":"peer_file_status","arguments":{"id":1}})",
          R"({"name":"peer_cancel_files","arguments":{"all":true}})"}) {
        SCOPED_TRACE(params);
        Watched w("READY");
        EXPECT_EQ(w.line(req("4", "tools/call", params)), error_line("4", bad));
        // The tools' existence is checked first; no word for the tool itself follows.
        EXPECT_EQ(w.local.sent, std::vector<std::string>{"FILES"});
    }
    Watched w("READY");
    // A stray member beside "name" is a fault of the call itself, so it gets the general refusal
    // and not the message about arguments.
    EXPECT_EQ(w.line(req("5", "tools/call", R"({"name":"peer_cancel_files","other":1})")),
              err("5", -32602));
}

// The status is taken from the FILES answer: what follows READY is checked word by word and passed
// on, and READY alone becomes IDLE.
TEST(McpFileTools, StatusAndCancelAreBuiltFromWords) {
    struct Case {
        std::string files;
        bool is_error;
        std::string text;
    };
    // REFUSED, CANCELLED and FAILED are passed on with the error flag set. The name is the rest of
    // the line and may contain blanks, as in "due parole.txt", but it must not be empty. A
    // negative count or an unknown direction gives INVALID.
    const std::vector<Case> cases = {
        {"READY", false, "IDLE"},
        {"READY OFFERED OUT 0 4096 - report.log", false, "OFFERED OUT 0 4096 - report.log"},
        {"READY MOVING IN 100 4096 - due parole.txt", false, "MOVING IN 100 4096 - due parole.txt"},
        {"READY SAVED OUT 4096 4096 - report.log", false, "SAVED OUT 4096 4096 - report.log"},
        {"READY REFUSED OUT 0 4096 TIMED_OUT a", true, "REFUSED OUT 0 4096 TIMED_OUT a"},
        {"READY CANCELLED IN 7 9 BY_PEER a", true, "CANCELLED IN 7 9 BY_PEER a"},
        {"READY FAILED OUT 0 9 DISK_FULL a", true, "FAILED OUT 0 9 DISK_FULL a"},
        // Words the server does not know are not passed on as if they were a state.
        {"READY LOST OUT 0 9 - a", true, "INVALID"},
        {"READY MOVING SIDEWAYS 0 9 - a", true, "INVALID"},
        {"READY MOVING OUT -1 9 - a", true, "INVALID"},
        {"READY MOVING OUT 0 9 -", true, "INVALID"},
        {"READY MOVING OUT 0 9 - ", true, "INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        Watched w(c.files);
        EXPECT_EQ(w.line(req("6", "tools/call", R"({"name":"peer_file_status"})")),
                  text_result("6", c.is_error, quote(c.text)));
        // One question is enough: the status tool has no word of its own.
        EXPECT_EQ(w.local.sent, std::vector<std::string>{"FILES"});
    }
    Watched w("READY");
    w.local.answers.push_back({"CANCEL_FILES", "CLOSED"});
    EXPECT_EQ(w.line(req("8", "tools/call", R"({"name":"peer_cancel_files","arguments":{}})")),
              text_result("8", false, R"("CLOSED")"));
    // Cancelling does send a word, after the same first question.
    EXPECT_EQ(w.local.sent, (std::vector<std::string>{"FILES", "CANCEL_FILES"}));
}

}  // namespace
}  // namespace qv::mcp::protocol
