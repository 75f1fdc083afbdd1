// Fuzzes the strict JSON reader, the string writer and reader and one request: whatever the line,
// the reader stays inside it, a recorded member reads again as one value, and every reply is valid
// JSON text that the reader itself accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "core/src/mcp/json.h"
#include "core/src/mcp/protocol.h"

namespace qv {
namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    namespace protocol = qv::mcp::protocol;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto members = protocol::object(text)) {
        for (const auto& [name, value] : *members) {
            check(name.data() >= text.data() && name.data() + name.size() <= text.data() + size);
            check(value.data() >= text.data() && value.data() + value.size() <= text.data() + size);
            auto again = protocol::parse(value, 1);
            check(again.ok() && *again == value.size());
            // A string's text, escapes undone, is UTF-8 whenever the line is.
            if (auto unquoted = protocol::unquote(value); unquoted && qv::utf8::valid(text))
                check(qv::utf8::valid(*unquoted));
        }
    }
    for (std::uint8_t depth : {0, 20}) {
        if (auto length = protocol::parse(text, depth)) check(*length > 0 && *length <= size);
    }
    if (auto length = protocol::string(text)) check(*length >= 2 && text[*length - 1] == '"');

    const std::string quoted = protocol::quote(text);
    auto length = protocol::string(quoted);
    check(length.ok() && *length == quoted.size() && qv::utf8::valid(quoted));
    if (qv::utf8::valid(text)) {
        auto unquoted = protocol::unquote(quoted);
        check(unquoted.ok() && *unquoted == text);
    }

    if (qv::utf8::valid(text)) {
        const qv::mcp::Local answer = [&](std::string_view) {
            return qv::Result<std::string>(std::string(text));
        };
        const qv::mcp::Local ready = [](std::string_view) {
            return qv::Result<std::string>(std::string("READY"));
        };
        // Before and after initialize; without the file tools, and with them (the session
        // program answers every word with the line, or READY).
        for (int round = 0; round < 4; ++round) {
            bool initialized = round & 1;
            protocol::FileWatch files{ready};
            auto reply = protocol::request(text, initialized, answer, round & 2 ? &files : nullptr);
            if (!reply) continue;
            auto envelope = protocol::object(*reply);
            check(envelope.ok());
            check(protocol::member(*envelope, "jsonrpc") == R"("2.0")");
            check(protocol::member(*envelope, "id").has_value());
        }
    }
    return 0;
}
