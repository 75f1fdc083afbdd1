// Desktop message bodies, one a line: every body that decodes encodes to one that decodes to the
// same message and encodes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/screen/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::screen::messages;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view body = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto first = decode(body);
        if (!first) {
            if (first.reason.empty()) std::abort();  // a refusal always says why
            continue;
        }
        const std::string encoded = encode(*first);
        auto second = decode(encoded);
        if (!second || !(*second == *first)) std::abort();
        if (encode(*second) != encoded) std::abort();
        if (body_length(*first) != body_length(*second)) std::abort();
    }
    return 0;
}
