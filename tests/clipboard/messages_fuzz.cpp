// Fuzzes the clipboard messages and the rules that take them: what reads as a part stays within
// its text, and a text handed over to be set is valid UTF-8 of at most kMaxText bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/utf8.h"
#include "core/src/clipboard/messages.h"
#include "core/src/clipboard/share.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::clipboard;
    auto message = std::as_bytes(std::span(data, size));
    if (auto m = parse(message)) {
        if (m->kind == Message::Kind::text &&
            (m->part.empty() || m->part.size() > kPart || m->offset + m->part.size() > m->total ||
             m->total > kMaxText))
            __builtin_trap();
    }
    Share share(Side::technician);
    (void)share.start(true);
    // The input as one message, then as a run of messages split at each 0 byte.
    auto r = share.receive(message);
    if (r.text && (!qv::utf8::valid(*r.text) || r.text->size() > kMaxText)) __builtin_trap();
    size_t from = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        auto got = share.receive(message.subspan(from, i - from));
        if (got.text && (!qv::utf8::valid(*got.text) || got.text->size() > kMaxText))
            __builtin_trap();
        from = i + 1;
    }
    return 0;
}
