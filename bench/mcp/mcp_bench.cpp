// Cost of serving one "tools/call" line of the MCP server (JSON read of the line, of "params" and
// of "arguments", checks, reply) against the cheapest possible look at the same bytes, a UTF-8
// validation pass, at several line sizes. The local control client answers at once.
#include <benchmark/benchmark.h>

#include <string>

#include "common/utf8.h"
#include "core/src/mcp/protocol.h"

namespace qv {
namespace {

// A tools/call line of about `size` bytes; the bulk is a "_meta" array of small objects.
std::string call_line(size_t size) {
    std::string line =
        R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"peer_result","arguments":{},"_meta":{"items":[)";
    const std::string item = R"({"key":"valore · è","n":-1234567,"ok":true,"list":[1,2,3]},)";
    while (line.size() + item.size() + 8 < size) line += item;
    line += R"({}]}}})";
    return line;
}

void BM_Utf8Scan(benchmark::State& state) {
    const std::string line = call_line(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qv::utf8::valid(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_Request(benchmark::State& state) {
    const std::string line = call_line(static_cast<size_t>(state.range(0)));
    const qv::mcp::Local local = [](std::string_view) -> qv::Result<std::string> {
        return std::string("PENDING");
    };
    bool initialized = true;
    for (auto _ : state) {
        auto reply = qv::mcp::protocol::request(line, initialized, local);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

}  // namespace
}  // namespace qv

BENCHMARK(qv::BM_Utf8Scan)->Arg(1024)->Arg(16384)->Arg(65000);
BENCHMARK(qv::BM_Request)->Arg(1024)->Arg(16384)->Arg(65000);
BENCHMARK_MAIN();
