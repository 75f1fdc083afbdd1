// The cheap shape check of a JPEG image before anything decodes or forwards it: the
// start-of-image marker FF D8 first, the end-of-image marker FF D9 last. Pure.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qv {

inline bool jpeg_markers(std::span<const std::byte> b) {
    const size_t n = b.size();
    return n >= 2 && b[0] == std::byte{0xFF} && b[1] == std::byte{0xD8} &&
           b[n - 2] == std::byte{0xFF} && b[n - 1] == std::byte{0xD9};
}

inline bool jpeg_markers(std::string_view b) {
    return jpeg_markers(std::as_bytes(std::span(b.data(), b.size())));
}

}  // namespace qv
