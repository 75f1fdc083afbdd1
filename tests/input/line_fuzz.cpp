// Fuzz target for the input line parsers. Beyond not crashing: both parsers agree on every line
// that is not a shortcut; an accepted line written back in its plain form parses to the same
// action; a text is exactly the bytes after "text ".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/input/input.h"

namespace qv {
namespace {

// Writes an accepted action back in a single spelling, with one space between words and numbers
// without sign or leading zeros, so "move +12 007" comes back as "move 12 7". The fuzz target
// parses this line again and expects the same action.
std::string plain(const input::InputAction& a) {
    struct Writer {
        std::string operator()(const input::Pointer& p) const {
            // Indexed by the numeric value of the verb, so the names must stay in the order of the
            // enumerators; a verb added without a name here would read past the array.
            static const char* const names[] = {"move", "click", "right", "up", "down"};
            return std::string(names[static_cast<int>(p.verb)]) + " " + std::to_string(p.x) + " " +
                   std::to_string(p.y);
        }
        std::string operator()(const input::Drag& d) const {
            return "drag " + std::to_string(d.x1) + " " + std::to_string(d.y1) + " " +
                   std::to_string(d.x2) + " " + std::to_string(d.y2);
        }
        std::string operator()(const input::Text& t) const { return "text " + t.text; }
        std::string operator()(const input::Key& k) const {
            switch (k.code) {
                case 8:
                    return "key Backspace";
                case 9:
                    return "key Tab";
                case 13:
                    return "key Enter";
                case 27:
                    return "key Escape";
                case 37:
                    return "key ArrowLeft";
                case 38:
                    return "key ArrowUp";
                case 39:
                    return "key ArrowRight";
                case 40:
                    return "key ArrowDown";
                case 46:
                    return "key Delete";
            }
            // An accepted key whose code has no name above cannot be written back, so the run
            // stops here as a finding.
            std::abort();
        }
        std::string operator()(const input::Chord& c) const {
            // With neither flag set this would pick "shift", so the next line aborts before that
            // wrong word is used.
            const char* m = c.primary && c.shift ? "both" : c.primary ? "primary" : "shift";
            if (!c.primary && !c.shift) std::abort();
            return std::string("shortcut ") + m + " " + std::to_string(c.code);
        }
    };
    return std::visit(Writer{}, a);
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    // The view has an explicit length, so zero bytes and newlines in the input reach the parsers
    // instead of ending the line.
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto parsed = input::parse(line);
    auto peer = input::peer_action(line);
    // Nine bytes include the trailing space, so a bare "shortcut" counts as an ordinary line on
    // which both parsers must agree. On shorter input substr returns what there is.
    bool shortcut = line.substr(0, 9) == "shortcut ";
    if (shortcut && parsed) std::abort();
    if (!shortcut && parsed != peer) std::abort();
    if (!peer) return 0;
    if (auto* t = std::get_if<input::Text>(&*peer)) {
        if (t->text.empty() || t->text.size() > 512 || t->text != line.substr(5)) std::abort();
    }
    // Goes through peer_action because parse must refuse shortcuts. The comparison is between
    // optionals, so a rewritten line that is refused aborts as well.
    if (input::peer_action(plain(*peer)) != peer) std::abort();
    return 0;
}
