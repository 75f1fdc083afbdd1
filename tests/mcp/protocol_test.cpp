// The MCP server loop and the peer tools, served in-process with a local control client that the
// test supplies.
#include "core/src/mcp/protocol.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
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

// An in-memory file holding `bytes`, positioned at its start.
qv::Fd memory_file(const std::string& bytes) {
    qv::Fd fd(::memfd_create("mcp", 0));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    return fd;
}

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
    std::vector<std::string> sent;

    Local client() {
        return [this](std::string_view word) -> qv::Result<std::string> {
            sent.emplace_back(word);
            for (const auto& [w, reply] : answers) {
                if (w == word) return reply;
            }
            return qv::errc::unexpected_eof;
        };
    }
};

struct Served {
    std::string output;
    qv::Result<void> status;
};

Served serve(const std::string& input, const Local& local) {
    qv::Fd in = memory_file(input);
    qv::Fd out = memory_file("");
    auto status = run(in.get(), out.get(), local);
    return {contents(out.get()), status};
}

TEST(McpServer, RawLines) {
    for (const mcp_test::RawCase& c : mcp_test::raw_cases()) {
        SCOPED_TRACE(c.name);
        FakeLocal local;
        const Served served = serve(c.input, local.client());
        EXPECT_EQ(served.output, c.output);
        EXPECT_EQ(local.sent, c.sent);
    }
}

TEST(McpServer, StopsWithAnErrorOnlyForBadInput) {
    struct Case {
        std::string name;
        std::string input;
        bool ok;
    };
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
    EXPECT_FALSE(run(-1, out.get(), local.client()).ok());
    EXPECT_EQ(contents(out.get()), "");
}

TEST(McpServer, WriteFailureStopsBeforeTheNextLine) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    qv::Fd mine(pair[0]), theirs(pair[1]);
    theirs.reset();  // the client has gone away
    qv::Fd in = memory_file(init_line + req("1", "tools/call", R"({"name":"peer_check"})"));
    FakeLocal local;
    local.answers = {{"CHECK", "CONNECTED"}};
    EXPECT_FALSE(run(in.get(), mine.get(), local.client()).ok());
    EXPECT_TRUE(local.sent.empty());
}

TEST(McpServer, ToolsSendTheirOwnWordOnly) {
    const std::vector<std::pair<std::string, std::string>> tools = {
        {"peer_check", "CHECK"},       {"peer_summary", "SUMMARY"}, {"peer_power", "POWER"},
        {"peer_print_start", "PRINT"}, {"peer_result", "RESULT"},   {"peer_disconnect", "STOP"},
        {"peer_code", "CODE"},
    };
    for (const auto& [name, word] : tools) {
        SCOPED_TRACE(name);
        FakeLocal local;
        local.answers = {{word, "PENDING"}};
        const Served served = serve(
            init_line + req("1", "tools/call", R"({"name":")" + name + R"("})"), local.client());
        EXPECT_EQ(local.sent, std::vector<std::string>{word});
        EXPECT_EQ(served.output,
                  init_answer +
                      ok("1", R"({"isError":false,"content":[{"type":"text","text":"PENDING"}]})"));
    }
}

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
    for (const char* word : {"BUSY", "DENIED", "INVALID", "OFFLINE", "CANCELLED", "UNVERIFIED",
                             "UNAVAILABLE", "AUTH_FAILED", "NOT_CONFIRMED", "COMMAND_FAILED"}) {
        cases.push_back({word, true, std::string("\"") + word + "\""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeLocal local;
        local.answers = {{"RESULT", c.reply}};
        bool initialized = true;
        const auto reply = request(
            R"({"jsonrpc":"2.0","id":"r","method":"tools/call","params":{"name":"peer_result"}})",
            initialized, local.client());
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, std::string(R"({"jsonrpc":"2.0","id":"r","result":{"isError":)") +
                              (c.is_error ? "true" : "false") +
                              R"(,"content":[{"type":"text","text":)" + c.quoted + "}]}}");
    }
}

TEST(McpServer, CallOutsideTheTableSendsNothing) {
    FakeLocal local;
    local.answers = {{"CHECK", "CONNECTED"}, {"VIEW", "PENDING"}};
    for (const char* name : {"peer_view", "", "CHECK", "peer_check "}) {
        SCOPED_TRACE(name);
        const Outcome outcome = call(name, local.client());
        EXPECT_TRUE(outcome.is_error);
        EXPECT_EQ(outcome.text, "INVALID");
    }
    EXPECT_TRUE(local.sent.empty());
    const Outcome offline = call("peer_power", local.client());
    EXPECT_TRUE(offline.is_error);
    EXPECT_EQ(offline.text, "Apri Quorvane sul computer locale.");
}

TEST(McpServer, ErrorEnvelope) {
    EXPECT_EQ(
        error(R"("x\"")"),
        R"({"jsonrpc":"2.0","id":"x\"","error":{"code":-32602,"message":"Richiesta MCP non supportata"}})");
    EXPECT_EQ(error("null", parse_error) + "\n", err("null", -32700));
    EXPECT_EQ(tools(), mcp_test::tools_result);
}

}  // namespace
}  // namespace qv::mcp::protocol
