// What the invite tests of both protocols share: a key and a room in their text forms, the key
// those digits give, and upper-casing for the tests of either case.
#pragma once

#include <cctype>
#include <string>

#include "core/src/channel/invite.h"

namespace qv::channel::test {

inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kRoom = "0123456789abcdef0123456789abcdef";

inline Key expected_key() {
    Key k{};
    for (size_t i = 0; i < 32; ++i) k[i] = static_cast<std::byte>((i % 16) * 0x11);
    return k;
}

inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace qv::channel::test
