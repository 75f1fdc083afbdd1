// Fuzzes how the session tells messages apart, reads answers against each request word and
// takes the extension's messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/src/peer/answers.h"
#include "core/src/peer/capabilities.h"
#include "core/src/peer/extension.h"
#include "core/src/peer/messages.h"
#include "core/src/peer/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = peer::classify(text);
    if (m.kind == peer::Message::Kind::request && !peer::request_word(m.text)) __builtin_trap();
    if (m.kind == peer::Message::Kind::result || m.kind == peer::Message::Kind::invalid) {
        for (auto word : {"CHECK", "SUMMARY", "POWER", "PRINT"}) {
            auto stored =
                peer::result_text(word, m.kind == peer::Message::Kind::result ? m.text : text);
            if (stored && stored->empty()) __builtin_trap();
            auto stored2 = peer::result_text2(
                word, m.kind == peer::Message::Kind::result ? m.text : text, "Debian GNU/Linux 12");
            if (stored2 && stored2->empty()) __builtin_trap();
        }
    }
    // A capability announcement read back from its own encoding says the same.
    if (auto caps = peer::parse_capabilities(text)) {
        auto again = peer::parse_capabilities(peer::encode_capabilities(*caps));
        if (!again || again->version != caps->version || again->features != caps->features)
            __builtin_trap();
    }
    // An extension message read back from its own form says the same; the session's length it
    // gives stays within its bounds whichever side takes it.
    if (auto e = peer::parse_extend(text)) {
        auto again = peer::parse_extend(e->kind == peer::ExtendMessage::Kind::ask
                                            ? peer::extend_ask_message()
                                            : peer::extend_granted_message(e->count));
        if (!again || again->kind != e->kind || again->count != e->count) __builtin_trap();
        for (bool hosting : {false, true}) {
            peer::State s;
            s.hosting = hosting;
            (void)peer::take_extend(s, *e);
            if (s.extensions < 0 || s.extensions > peer::kMaxExtensions ||
                s.session_limit != peer::kSessionLimit + s.extensions * peer::kExtension)
                __builtin_trap();
        }
    }
    return 0;
}
