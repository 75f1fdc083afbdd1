// For the input tests on X11 and Wayland: an input action from a peer's command line, and the
// words of a line a recorder window printed.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/src/input/input.h"

namespace qv::test {

inline input::InputAction action(const std::string& line) {
    auto a = input::peer_action(line);
    EXPECT_TRUE(a.has_value()) << line;
    return a.value_or(input::Key{0});
}

inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace qv::test
