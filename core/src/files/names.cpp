/*
 * Turns an offered name into a single path part that a file can be saved under, and finds the
 * folder to save it in. safe_name() walks the text one UTF-8 character at a time, decodes each to
 * judge it, then trims and shortens what is left; numbered() later puts a count into that result,
 * split at the dot that extension_at() finds for both. The folder half is separate:
 * user_download_folder() reads the environment and the settings text, and download_folder() makes
 * the choice without touching the disk. No state is kept between calls.
 */
#include "core/src/files/names.h"

#include <cstdlib>

#include "common/file.h"
#include "common/utf8.h"

namespace qv::files {
namespace {

// A character a file name must not carry as it is: C0 and C1 controls, DEL, and the
// bidirectional embeddings, overrides and isolates that make a name read other than it is.
bool unsafe(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// The code point of the character of `length` bytes at `at`. The length must come from utf8::step
// and not be 0, since nothing is checked again here. The mask keeps the payload bits of the first
// byte: for E2 80 AE, length 3 gives 0x7F >> 3 = 0x0F, so 2, then 0x80, then 0x202E.
char32_t decode(std::string_view s, size_t at, size_t length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
    if (length == 1) return byte(0);
    char32_t c = byte(0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

// The longest prefix of `s` of at most `limit` bytes that ends at a character boundary.
std::string_view cut(std::string_view s, size_t limit) {
    // `end` moves by whole characters, so a character that would cross the limit is left out: "aé"
    // with a limit of 2 gives "a", as é ends at byte 3. The text must already be valid UTF-8,
    // because a step of length 0 would never advance.
    size_t end = 0;
    while (end < s.size()) {
        const size_t next = end + qv::utf8::step(s, end).length;
        if (next > limit) break;
        end = next;
    }
    return s.substr(0, end);
}

// Where the extension starts (its dot), or npos: a dot after the first character, followed by
// 1 to 16 bytes without another dot.
size_t extension_at(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
        name.size() - dot > 17)
        return std::string_view::npos;
    return dot;
}

}  // namespace

std::optional<std::string> safe_name(std::string_view offered) {
    if (offered.size() > kMaxOfferedName) return std::nullopt;
    std::string name;
    // Decoding before judging matters: C1 controls and direction marks take several bytes, and
    // each becomes one "_" for the whole character. The result therefore never grows longer than
    // the offered text.
    for (size_t at = 0; at < offered.size();) {
        const auto step = qv::utf8::step(offered, at);
        if (step.length == 0) return std::nullopt;
        const char32_t c = decode(offered, at, step.length);
        if (c == '/' || c == '\\') {
            name.clear();  // only the last part of a path
        } else if (unsafe(c)) {
            name += '_';
        } else {
            name.append(offered.substr(at, step.length));
        }
        at += step.length;
    }
    // Trimming waits until the whole text is read, because a later separator may still empty the
    // name. A text ending in a separator, such as "dir/", leaves nothing and is refused here.
    const size_t first = name.find_first_not_of(". ");
    if (first == std::string::npos) return std::nullopt;
    name.erase(0, first);
    name.erase(name.find_last_not_of(". ") + 1);
    if (name.size() <= kMaxName) return name;
    const size_t dot = extension_at(name);
    const std::string_view ext = dot == std::string::npos ? "" : std::string_view(name).substr(dot);
    // The extension's bytes come out of the limit first: a 300-byte name ending in ".txt" keeps
    // 196 bytes of stem and 4 of extension. `ext` looks into `name`, so `name` must stay unchanged
    // until the return.
    std::string stem(
        cut(std::string_view(name).substr(0, name.size() - ext.size()), kMaxName - ext.size()));
    // The cut may have landed just after a space or a dot inside the stem, which would then stand
    // right before the extension.
    stem.erase(stem.find_last_not_of(". ") + 1);
    if (stem.empty()) return std::nullopt;
    return stem + std::string(ext);
}

std::string numbered(std::string_view name, int n) {
    // The first choice is the name itself, so a caller can count from 1 without a special case.
    if (n <= 1) return std::string(name);
    const size_t dot = extension_at(name);
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string_view::npos) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::filesystem::path download_folder(std::string_view user_dirs,
                                      const std::filesystem::path& home) {
    // The fallback stays unless a usable line replaces it; with several usable lines the last one
    // wins.
    std::filesystem::path found = home / "Downloads";
    for (size_t at = 0; at < user_dirs.size();) {
        size_t end = user_dirs.find('\n', at);
        if (end == std::string_view::npos) end = user_dirs.size();
        std::string_view line = user_dirs.substr(at, end - at);
        at = end + 1;
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        // A lone quote is both front and back, so the size is tested too. Text after the closing
        // quote, even a space, makes the line unusable.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);
        std::filesystem::path folder;
        if (line.starts_with("$HOME/")) {
            // Dropping all six characters of "$HOME/" matters: joining a path that starts with "/"
            // would replace home instead of extending it.
            folder = home / std::string(line.substr(6));
        } else if (line.starts_with("/")) {
            folder = std::string(line);
        } else {
            continue;
        }
        // Normalizing comes before the comparisons, so that "$HOME/x/.." is recognised as home.
        // Home is compared with and without a trailing slash, as the two are different paths to
        // std::filesystem, and "/" alone is skipped by its empty relative part.
        folder = folder.lexically_normal();
        if (folder.relative_path().empty() || folder == (home / "").lexically_normal() ||
            folder == home.lexically_normal())
            continue;
        found = folder;
    }
    return found;
}

std::optional<std::filesystem::path> user_download_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over, since it would depend on the current directory.
    std::filesystem::path dirs = (config && *config == '/')
                                     ? std::filesystem::path(config)
                                     : std::filesystem::path(home) / ".config";
    auto text = qv::read_file(dirs / "user-dirs.dirs");
    return download_folder(text ? *text : "", home);
}

}  // namespace qv::files
