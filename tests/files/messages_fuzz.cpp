// Fuzzes the transfer messages: whatever reads as one is written back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/src/files/messages.h"
#include "core/src/files/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::files;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = parse_transfer(text)) {
        if (parse_transfer(encode_transfer(*m)) != m) __builtin_trap();
        if (m->kind == TransferMessage::Kind::offer) {
            // A saved name never leaves the folder, hides the file or is empty.
            if (auto name = safe_name(m->name)) {
                if (name->empty() || name->front() == '.' || name->find('/') != std::string::npos ||
                    name->size() > kMaxName)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
