// Typing speed of input::platform::desktop through the Wayland virtual keyboard on a desktop of
// one output: a 128-character text of Italian accented letters and emoji against the same
// length of plain ASCII letters. Each text starts from the keymap without extra characters (a
// letter typed between iterations, untimed), so every accented text uploads its own keymap.
// Run inside tests/wayland/session.sh with QV_WAYLAND_OUTPUTS=1 and a focused receiver.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "common/utf8.h"
#include "core/src/input/input.h"

namespace qv {
namespace {

// `chars` characters of `pattern` (UTF-8), repeated as often as it takes.
std::string repeat_to(std::string_view pattern, size_t chars) {
    std::string out;
    for (size_t at = 0, n = 0; n < chars; ++n) {
        const size_t length = utf8::step(pattern, at).length;
        out.append(pattern.substr(at, length));
        at = (at + length) % pattern.size();
    }
    return out;
}

void type(benchmark::State& state, const std::string& text) {
    input::Text action{text};
    input::Text reset{"a"};
    for (auto _ : state) {
        if (!input::platform::desktop(action)) {
            state.SkipWithError("text was not injected");
            return;
        }
        state.PauseTiming();
        if (!input::platform::desktop(reset)) state.SkipWithError("reset was not injected");
        state.ResumeTiming();
    }
}

void BM_TextAscii(benchmark::State& state) {
    type(state, repeat_to("Quorvane assistenza remota ", 128));
}
void BM_TextItalianEmoji(benchmark::State& state) {
    type(state, repeat_to("àèéìòù È perché così già più 😀👍🎉🙂 ", 128));
}

BENCHMARK(BM_TextAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextItalianEmoji)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
