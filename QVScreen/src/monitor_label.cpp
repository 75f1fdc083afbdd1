/*
 * Builds a monitor's label from its output name, or from its place in the list when
 * readable_monitor_name() turns the name down.
 */
#include "QVScreen/src/monitor_label.h"

#include <algorithm>

#include "QVScreen/src/texts.h"

namespace qv::screen_helper {
namespace {

// Compares ASCII ranges, so the locale has no say and bytes of accented UTF-8 letters fail.
bool letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool readable_monitor_name(std::string_view name) {
    // The empty test must precede front(), which is undefined on an empty view.
    if (name.empty() || name.size() > 24 || !letter(name.front())) return false;
    const bool allowed = std::all_of(name.begin(), name.end(),
                                     [](char c) { return letter(c) || digit(c) || c == '-'; });
    return allowed && std::any_of(name.begin(), name.end(), digit);
}

std::string monitor_label(std::string_view name, size_t index, int width, int height) {
    // The number follows the translated text directly, so that text has to bring its own space.
    std::string label = readable_monitor_name(name)
                            ? std::string(name)
                            : std::string(tr(texts::kMonitorNumbered)) + std::to_string(index + 1);
    label.append(" · ").append(std::to_string(width)).append(" × ").append(std::to_string(height));
    return label;
}

}  // namespace qv::screen_helper
