// Raw-line sessions of the MCP server: the bytes a client writes and the exact bytes the server
// must answer, for a server whose session program is not running (every tool call then fails
// with the "open it locally" text). Shared by the in-process tests and the tests of QVCore itself.
#pragma once

#include <string>
#include <vector>

namespace mcp_test {

// Builds a table of client sessions, each pairing input bytes with the answers expected in return.
// Small builders paste together JSON-RPC request, result and error lines as plain text, fixed
// constants hold the long answers, and two generators make lines that sit on the size and nesting
// limits. raw_cases() joins these pieces into records by concatenation, so the expected answers
// stand in the same order as the requests that earn one. Nothing is parsed or escaped on the way,
// which lets a case hold malformed JSON, repeated keys or invalid UTF-8.
struct RawCase {
    std::string name;
    // May hold several lines, a last line without a line feed, or nothing at all. A session begins
    // uninitialized, so a case that needs the tools starts its own input with init_line.
    std::string input;
    // All answers of the session joined together. A request that gets no answer adds nothing here,
    // so in the first case three input lines lead to only two errors: "{}" is silent and the two
    // blank lines each give -32700.
    std::string output;
    // The command words that reach the local control client, in order.
    std::vector<std::string> sent = {};
};

// Both arguments are JSON text pasted in as they stand, so a string id must bring its own quotes.
// For example, ok("7", "{}") gives {"jsonrpc":"2.0","id":7,"result":{}} and a line feed.
inline std::string ok(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
}

// The message text is the same for every code, so only the id and the number tell errors apart.
// Pass "null" as the id when the request's own id is unusable or its line could not be parsed.
inline std::string err(const std::string& id, int code) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":"Richiesta MCP non supportata"}})" + "\n";
}

inline std::string req(const std::string& id, const std::string& method,
                       const std::string& params = "") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
    // An empty string leaves the key out altogether, which differs from passing "{}". Other text
    // is pasted raw, so arrays, numbers and objects with repeated keys can be sent as params.
    if (!params.empty()) line += R"(,"params":)" + params;
    return line + "}\n";
}

// Uses id 0, leaving 1 and up for the requests that follow it in a case. Its expected answer is
// init_answer, and the two must keep the same id and protocol version.
inline const std::string init_line = req("0", "initialize", R"({"protocolVersion":"2025-06-18"})");

// The version is the one the server is expected to answer with, not always the one requested: an
// unknown, escaped, non-string or absent version is answered with 2025-11-25. The server name, its
// version number and the key order are part of the compared bytes, so a change to any of them in
// the server has to be made here too.
inline std::string init_reply(const std::string& id, const std::string& version) {
    return ok(
        id,
        R"({"protocolVersion":")" + version +
            R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"quorvane_peer","version":"1.5.0"}})");
}

inline const std::string init_answer = init_reply("0", "2025-06-18");

// The whole "tools/list" result, written out by hand.
inline const std::string tools_result =
    R"({"tools":[)"
    R"({"name":"peer_check","description":"Verifica il collegamento al computer abbinato. Leggi poi peer_result.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true}},)"
    R"({"name":"peer_summary","description":"Richiedi anteprima e consenso sul computer abbinato. Leggi poi peer_result.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true}},)"
    R"({"name":"peer_power","description":"Richiedi livello batteria Windows o campione CPU Mac autorizzato. Leggi poi peer_result.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true}},)"
    R"({"name":"peer_print_start","description":"Solo su richiesta esplicita, proponi avvio del servizio di stampa. Possibile ripresa di lavori in attesa.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true}},)"
    R"({"name":"peer_result","description":"Leggi lo stato o l’ultimo esito della sessione attiva.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true}},)"
    R"({"name":"peer_disconnect","description":"Chiudi la sessione. Le azioni già autorizzate possono essere in corso.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true}},)"
    R"({"name":"peer_code","description":"Offri un codice breve da dettare al tecnico per telefono, valido 3 minuti; segue l’invito lungo, da copiare.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true}})"
    R"(]})";

// A tool that cannot run still yields a successful JSON-RPC response with isError set inside the
// result. Cases therefore wrap this text in ok(), while err() is kept for requests that are
// refused before any command is sent.
inline const std::string offline_result =
    R"({"isError":true,"content":[{"type":"text","text":"Apri Quorvane sul computer locale."}]})";

// A ping line of exactly `length` bytes, line feed included, padded with blanks.
inline std::string ping_of_length(size_t length, const std::string& id = "1") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping")";
    // The 2 stands for the closing brace and the line feed added below. With id "1" the text so
    // far is 39 bytes, so a length of 65535 gets 65494 blanks, and 39 + 65494 + 2 is 65535. The
    // length must be at least the text plus 2, here 41, because the subtraction is unsigned and
    // would wrap round. Blanks before the closing brace are legal JSON whitespace, so the line
    // stays a valid ping whatever its length.
    line += std::string(length - line.size() - 2, ' ');
    return line + "}\n";
}

// Depth is counted from the params object, which is level 1; the enclosing request object is not
// counted. Depth 20 thus gives 19 nested arrays inside params, and 21 gives 20. Pass at least 2,
// since a depth of 1 would leave "a" without a value and make the line invalid for another reason
// than its nesting.
inline std::string nested_arrays(int depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" +
           std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}}\n";
}

// Builds a new list on every call. Each case assumes a server that has seen no earlier input,
// because initialize succeeds once per session and several cases check what happens before it.
// Cases that leave out the fourth field expect no command to reach the control client.
inline std::vector<RawCase> raw_cases() {
    const std::string pong1 = ok("1", "{}");
    // The expected codes follow how far a line gets. Broken JSON, a repeated top-level key or
    // excess nesting gives -32700 with a null id; a wrong jsonrpc gives -32600 and keeps a usable
    // id; an unusable id gives -32600 with null. Unknown methods, and tools used before
    // initialize, give -32601, and bad params give -32602. Repeated keys directly inside params
    // are refused, but deeper ones pass, as in {"a":{"b":1,"b":2}}. An overlong line or invalid
    // UTF-8 ends the session without an answer, so the ping with id 3 after it must stay
    // unanswered.
    return {
        {"empty object is silent, blank lines are parse errors", "{}\n\n \t\r\n",
         err("null", -32700) + err("null", -32700)},
        {"ping before initialize", req("7", "ping"), ok("7", "{}")},
        {"CR LF line end",
         R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
         "\r\n",
         pong1},
        {"string id echoed byte for byte", req(R"("a\"b\u00e9/")", "ping") + req(R"("")", "ping"),
         ok(R"("a\"b\u00e9/")", "{}") + ok(R"("")", "{}")},
        {"lowest 64-bit id accepted", req("-9223372036854775808", "ping") + req("0", "ping"),
         ok("-9223372036854775808", "{}") + ok("0", "{}")},
        {"ids that are not accepted",
         req("9223372036854775808", "ping") + req("-9223372036854775809", "ping") +
             req("null", "ping") + req("true", "ping") + req("{}", "ping") + req("[1]", "ping"),
         err("null", -32600) + err("null", -32600) + err("null", -32600) + err("null", -32600) +
             err("null", -32600) + err("null", -32600)},
        {"fractional id spoils the line", req("1.0", "ping"), err("null", -32700)},
        {"jsonrpc missing or not exactly \"2.0\"",
         R"({"id":3,"method":"ping"})"
         "\n"
         R"({"jsonrpc":"1.0","id":4,"method":"ping"})"
         "\n"
         R"({"jsonrpc":"2\u002e0","id":5,"method":"ping"})"
         "\n"
         R"({"jsonrpc":2,"id":6,"method":"ping"})"
         "\n"
         R"({"jsonrpc":"2.0 ","id":"x","method":"ping"})"
         "\n",
         err("3", -32600) + err("4", -32600) + err("5", -32600) + err("6", -32600) +
             err(R"("x")", -32600)},
        {"params not an object",
         req("1", "ping", "[]") + req("2", "ping", R"("x")") + req("3", "ping", "1") +
             req("4", "ping", R"({"a":1,"a":2})") + req("5", "ping", R"({"a":{"b":1,"b":2}})"),
         err("1", -32602) + err("2", -32602) + err("3", -32602) + err("4", -32602) + ok("5", "{}")},
        {"method missing, unknown, escaped or not a string",
         R"({"jsonrpc":"2.0","id":1})"
         "\n" +
             req("2", "pong") + req("3", "pin\\u0067") +
             R"({"jsonrpc":"2.0","id":4,"method":5})"
             "\n"
             R"({"jsonrpc":"2.0","id":5,"method":null})"
             "\n" +
             req("6", "PING"),
         err("1", -32601) + err("2", -32601) + err("3", -32601) + err("4", -32601) +
             err("5", -32601) + err("6", -32601)},
        {"tools before initialize",
         req("1", "tools/list") + req("2", "tools/call", R"({"name":"peer_check"})"),
         err("1", -32601) + err("2", -32601)},
        {"notifications are silent and initialize without id does not count",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n"
         R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
         "\n"
         R"({"method":"tools/call","params":{"name":"peer_check"}})"
         "\n"
         R"({"jsonrpc":"1.0","params":[]})"
         "\n" +
             req("1", "tools/list"),
         err("1", -32601)},
        {"initialize answers a known version", init_line + req("1", "ping"),
         init_answer + ok("1", "{}")},
        {"initialize with 2025-03-26",
         req("1", "initialize", R"({"protocolVersion":"2025-03-26","capabilities":{}})"),
         init_reply("1", "2025-03-26")},
        {"initialize with 2024-11-05",
         req("1", "initialize", R"({"protocolVersion":"2024-11-05"})"),
         init_reply("1", "2024-11-05")},
        {"initialize with 2025-11-25",
         req("1", "initialize", R"({"protocolVersion":"2025-11-25"})"),
         init_reply("1", "2025-11-25")},
        {"initialize with an unknown version",
         req("1", "initialize", R"({"protocolVersion":"2099-01-01"})"),
         init_reply("1", "2025-11-25")},
        {"initialize with a version written differently",
         req("1", "initialize", R"({"protocolVersion":"2025\u002d03-26"})"),
         init_reply("1", "2025-11-25")},
        {"initialize with a version that is not a string",
         req("1", "initialize", R"({"protocolVersion":20250326})"), init_reply("1", "2025-11-25")},
        {"initialize without params", req("1", "initialize"), init_reply("1", "2025-11-25")},
        {"initialize twice", init_line + req("1", "initialize"), init_answer + err("1", -32601)},
        {"tools/list after initialize", init_line + req("1", "tools/list"),
         init_answer + ok("1", tools_result)},
        {"every tool reports the missing session program",
         init_line + req("1", "tools/call", R"({"name":"peer_check"})") +
             req("2", "tools/call", R"({"name":"peer_summary","arguments":{}})") +
             req("3", "tools/call", R"({"name":"peer_power","_meta":{"progressToken":1}})") +
             req("4", "tools/call", R"({"name":"peer_print_start","arguments":{ }})") +
             req("5", "tools/call", R"({"name":"peer_result"})") +
             req("6", "tools/call", R"({"name":"peer_disconnect"})"),
         init_answer + ok("1", offline_result) + ok("2", offline_result) + ok("3", offline_result) +
             ok("4", offline_result) + ok("5", offline_result) + ok("6", offline_result),
         {"CHECK", "SUMMARY", "POWER", "PRINT", "RESULT", "STOP"}},
        {"tools/call with a bad name",
         init_line + req("1", "tools/call", "{}") +
             req("2", "tools/call", R"({"name":"peer_unknown"})") +
             req("3", "tools/call", R"({"name":"peer\u005fcheck"})") +
             req("4", "tools/call", R"({"name":1})") +
             req("5", "tools/call", R"({"name":"PEER_CHECK"})"),
         init_answer + err("1", -32602) + err("2", -32602) + err("3", -32602) + err("4", -32602) +
             err("5", -32602)},
        {"tools/call arguments must be an empty object",
         init_line + req("1", "tools/call", R"({"name":"peer_check","arguments":{"a":1}})") +
             req("2", "tools/call", R"({"name":"peer_check","arguments":[]})") +
             req("3", "tools/call", R"({"name":"peer_check","arguments":null})") +
             req("4", "tools/call", R"({"name":"peer_check","arguments":{"a":1,"a":1}})"),
         init_answer + err("1", -32602) + err("2", -32602) + err("3", -32602) + err("4", -32602)},
        {"tools/call parameters other than name, arguments and _meta",
         init_line + req("1", "tools/call", R"({"name":"peer_check","extra":true})") +
             req("2", "tools/call", R"({"name":"peer_check","name":"peer_check"})") +
             req("3", "tools/call",
                 R"({"_meta":{"k":{"a":1,"a":2}},"arguments":{},"name":"peer_result"})"),
         init_answer + err("1", -32602) + err("2", -32602) + ok("3", offline_result),
         {"RESULT"}},
        {"repeated top-level key",
         R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})"
         "\n",
         err("null", -32700)},
        {"depth 20 accepted, 21 refused", nested_arrays(20) + nested_arrays(21),
         pong1 + err("null", -32700)},
        {"line of 65,535 bytes is served, twice in a row",
         ping_of_length(65535) + ping_of_length(65535, "2") + req("3", "ping"),
         pong1 + ok("2", "{}") + ok("3", "{}")},
        {"line of 65,536 bytes ends the server",
         req("1", "ping") + ping_of_length(65536, "2") + req("3", "ping"), pong1},
        {"line far beyond the limit ends the server", ping_of_length(200000) + req("3", "ping"),
         ""},
        {"invalid UTF-8 ends the server",
         req("1", "ping") + "{\"a\":\"\xFF\"}\n" + req("3", "ping"), pong1},
        {"overlong UTF-8 ends the server", "{\"a\":\"\xC0\xAF\"}\n" + req("3", "ping"), ""},
        {"last line without line feed is served", R"({"jsonrpc":"2.0","id":9,"method":"ping"})",
         ok("9", "{}")},
        {"no input, no output", "", ""},
    };
}

}  // namespace mcp_test
