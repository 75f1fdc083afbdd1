#include "app/last_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "common/fd.h"
#include "common/net.h"
#include "common/utf8.h"
#include "core/src/peer/local.h"

namespace qv::app {
namespace {

constexpr std::array<std::string_view, 3> kPages{"customer", "technician", "phone"};
constexpr size_t kMaxText = 32;

std::optional<std::string> path_of(const char* home) {
    if (!home || !*home) return std::nullopt;
    return (std::filesystem::path(home) / peer::kSessionDir / kPageFile).string();
}

}  // namespace

std::optional<std::string_view> page_of(std::string_view text) {
    text = qv::utf8::trim(text);
    for (std::string_view page : kPages) {
        if (text == page) return page;
    }
    return std::nullopt;
}

std::optional<std::string> remembered_page(const char* home) {
    auto path = path_of(home);
    if (!path) return std::nullopt;
    qv::Fd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char buf[kMaxText];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    auto page = page_of(std::string_view(buf, static_cast<size_t>(n)));
    if (!page) return std::nullopt;
    return std::string(*page);
}

bool remember_page(const char* home, std::string_view page) {
    auto path = path_of(home);
    if (!path || !page_of(page)) return false;
    qv::Fd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    return qv::net::write_all(fd.get(), std::string(page) + "\n").ok();
}

}  // namespace qv::app
