#include "common/jpeg_markers.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

namespace {

TEST(JpegMarkers, StartAndEndOfImage) {
    struct Case {
        std::string_view bytes;
        bool jpeg;
    } cases[] = {
        {"\xFF\xD8\xFF\xD9", true},
        {"\xFF\xD8"
         "A\xFF\xD9",
         true},
        {"\xFF\xD9", false},
        {"\xFF\xD8", false},
        {"\xFF", false},
        {"", false},
        {"\xFF\xD8\xFF\xD8", false},
        {"\xD8\xFF\xFF\xD9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::jpeg_markers(c.bytes), c.jpeg) << c.bytes.size();
        EXPECT_EQ(qv::jpeg_markers(std::as_bytes(std::span(c.bytes.data(), c.bytes.size()))),
                  c.jpeg);
    }
}

}  // namespace
