// Typing speed of input::platform::desktop on the display in $DISPLAY: a 128-character text of
// Italian accented letters and emoji against the same length of plain ASCII letters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/src/input/input.h"
#include "tests/fixtures/bytes.h"

namespace qv {
namespace {

std::string repeat_to(const std::u32string& pattern, size_t chars) {
    std::u32string text;
    for (size_t i = 0; i < chars; ++i) text += pattern[i % pattern.size()];
    return test::utf8(text);
}

// Each text starts cold: between iterations, untimed, the keyboard map gets back every keycode
// an earlier text borrowed, so every accented text pays for its own keyboard map change.
void type(benchmark::State& state, const std::string& text) {
    input::Text action{text};
    for (auto _ : state) {
        if (!input::platform::desktop(action)) {
            state.SkipWithError("text was not injected");
            return;
        }
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        state.ResumeTiming();
    }
}

void BM_TextAscii(benchmark::State& state) {
    type(state, repeat_to(U"Quorvane assistenza remota ", 128));
}
void BM_TextItalianEmoji(benchmark::State& state) {
    type(state, repeat_to(U"àèéìòù È perché così già più 😀👍🎉🙂 ", 128));
}

// 170 distinct characters, none on the keyboard: 100 CJK ideographs and 70 Cyrillic and Greek
// letters, more than the spare keycodes can hold at once, so keycodes are lent several times
// within the text.
std::u32string distinct_170() {
    std::u32string out;
    for (char32_t c = U'一'; out.size() < 100; ++c) out += c;
    for (char32_t c = U'Ѐ'; out.size() < 170; ++c) out += c;
    return out;
}
void BM_Text170Distinct(benchmark::State& state) {
    type(state, repeat_to(distinct_170(), 170));
}

BENCHMARK(BM_TextAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextItalianEmoji)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Text170Distinct)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
