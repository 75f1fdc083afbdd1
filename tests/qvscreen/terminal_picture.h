// A terminal-like picture for the video tests and benchmarks: dark 8×16 glyphs of one-pixel
// strokes on a light background, lines of varying length, in the helper's B, G, R, X layout.
// Line n of the text is always the same, so a scrolled screen is the same text drawn from a later
// first line.
#pragma once

#include <cmath>
#include <cstdint>

#include "QVScreen/src/jpeg.h"

namespace qv::test {

inline constexpr int kGlyphWidth = 8, kGlyphHeight = 16;
inline constexpr unsigned char kPaper[3] = {245, 250, 250};  // B, G, R
inline constexpr unsigned char kInk[3] = {40, 30, 30};

inline uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline screen_helper::Picture blank_picture(int width, int height) {
    screen_helper::Picture p;
    p.width = width;
    p.height = height;
    p.stride = 4 * width;
    p.pixels.resize(static_cast<size_t>(p.stride) * height);
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
        p.pixels[i] = kPaper[0];
        p.pixels[i + 1] = kPaper[1];
        p.pixels[i + 2] = kPaper[2];
        p.pixels[i + 3] = 0;
    }
    return p;
}

// Paper over the cell with its top left corner at (x, y).
inline void clear_cell(screen_helper::Picture& p, int x, int y) {
    for (int row = y; row < y + kGlyphHeight && row < p.height; ++row) {
        for (int col = x; col < x + kGlyphWidth && col < p.width; ++col) {
            unsigned char* d = p.pixels.data() + static_cast<size_t>(row) * p.stride + 4 * col;
            d[0] = kPaper[0];
            d[1] = kPaper[1];
            d[2] = kPaper[2];
        }
    }
}

// Glyph `code` with its top left corner at (x, y), clipped to the picture; code 0 is a space.
// Each glyph is some of nine strokes (a seven-segment outline, a stem and a diagonal).
inline void draw_glyph(screen_helper::Picture& p, int x, int y, uint32_t code) {
    auto ink = [&](int gx, int gy) {
        const int px = x + gx, py = y + gy;
        if (px < 0 || py < 0 || px >= p.width || py >= p.height) return;
        unsigned char* d = p.pixels.data() + static_cast<size_t>(py) * p.stride + 4 * px;
        d[0] = kInk[0];
        d[1] = kInk[1];
        d[2] = kInk[2];
    };
    if (code == 0) return;
    uint32_t strokes = mix(code) & 0x1ff;
    if (__builtin_popcount(strokes) < 3) strokes |= 0x49;
    for (int i = 1; i <= 6; ++i) {
        if (strokes & 1) ink(i, 3);
        if (strokes & 2) ink(i, 8);
        if (strokes & 4) ink(i, 13);
    }
    for (int j = 3; j <= 13; ++j) {
        if ((strokes & 8) && j <= 8) ink(1, j);
        if ((strokes & 16) && j >= 8) ink(1, j);
        if ((strokes & 32) && j <= 8) ink(6, j);
        if ((strokes & 64) && j >= 8) ink(6, j);
        if (strokes & 128) ink(3, j);
        if (strokes & 256) ink(1 + (j - 3) / 2, j);
    }
}

// The character at column `col` of text line `line`: lines of 10 to 200 columns, words of 2 to 9
// letters, a space between words.
inline uint32_t text_at(uint32_t line, uint32_t col) {
    const uint32_t length = 10 + mix(line * 2654435761U + 7) % 190;
    if (col >= length) return 0;
    // The word boundaries of the line come from its own sequence.
    uint32_t start = 0, seed = line;
    while (true) {
        seed = mix(seed + 0x9e3779b9U);
        const uint32_t word = 2 + seed % 8;
        if (col < start + word) return 1 + mix(line * 40503U + col) % 94;
        if (col == start + word) return 0;
        start += word + 1;
    }
}

// Rows of text from line `first_line` on, a whole screen of width by height pixels.
inline screen_helper::Picture terminal_picture(int width, int height, uint32_t first_line = 0) {
    screen_helper::Picture p = blank_picture(width, height);
    for (int row = 0; row * kGlyphHeight < height; ++row) {
        for (int col = 0; col * kGlyphWidth < width; ++col) {
            draw_glyph(
                p, col * kGlyphWidth, row * kGlyphHeight,
                text_at(first_line + static_cast<uint32_t>(row), static_cast<uint32_t>(col)));
        }
    }
    return p;
}

inline screen_helper::PictureView view(const screen_helper::Picture& p) {
    return {p.pixels.data(), p.width, p.height, p.stride};
}

// Peak signal-to-noise ratio over B, G and R of the top left width by height pixels of two
// pictures, in dB (99 for equal pixels).
inline double psnr(const screen_helper::Picture& a, const screen_helper::Picture& b, int x0, int y0,
                   int width, int height) {
    double sum = 0;
    for (int y = y0; y < y0 + height; ++y) {
        const unsigned char* pa = a.pixels.data() + static_cast<size_t>(y) * a.stride;
        const unsigned char* pb = b.pixels.data() + static_cast<size_t>(y) * b.stride;
        for (int x = x0; x < x0 + width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double d = pa[4 * x + c] - pb[4 * x + c];
                sum += d * d;
            }
        }
    }
    const double mse = sum / (3.0 * width * height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qv::test
