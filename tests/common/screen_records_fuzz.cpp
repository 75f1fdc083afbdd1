// The records between QVCore and its screen helper: the first byte picks the way, the rest is
// lines. Every line that decodes encodes to a line that decodes to the same record, and encodes
// again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/screen_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::screen_records;
    if (size == 0) return 0;
    const Way way = static_cast<Way>(data[0] % 4);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto first = decode(way, line);
        if (!first) {
            if (first.reason.empty()) std::abort();  // a refusal always says why
            continue;
        }
        const std::string encoded = encode(way, *first);
        auto second = decode(way, encoded);
        if (!second || !(*second == *first)) std::abort();
        if (encode(way, *second) != encoded) std::abort();
        if (body_length(way, *first) != body_length(way, *second)) std::abort();
    }
    return 0;
}
