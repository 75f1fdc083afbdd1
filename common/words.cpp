/*
 * Splits text by alternately skipping a run of white space and taking the run that follows.
 */
#include "common/words.h"

namespace qv {
namespace {

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && ascii_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !ascii_space(text[i])) ++i;
        // After trailing white space, start equals i and nothing is added.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace qv
