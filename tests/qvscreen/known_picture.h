// The known picture the screen helper's capture tests draw and then look for in the frames: four
// flat quadrants, red, green, blue and white, compared colour by colour within a JPEG's tolerance.
#pragma once

#include <cstdlib>
#include <string>

namespace qv::test {

struct Rgb {
    int r, g, b;
};

inline bool near(Rgb a, Rgb b, int tolerance = 40) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::string to_string(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Top left, top right, bottom left, bottom right.
inline constexpr Rgb kQuadrants[4] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {240, 240, 240}};

}  // namespace qv::test
