/*
 * Finds which local user owns the far end of a loopback connection by looking it up in the
 * kernel's TCP table. peer_user() takes both addresses from the socket and reads the table;
 * tcp_owner() then compares them as text with each row and parses the uid of the one that matches.
 * A failure at any step gives an empty result, never a guessed user.
 */
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "common/file.h"
#include "core/src/bridge/peer_user.h"

namespace qv::bridge {
namespace {

// "0100007F:9B55": the IPv4 address as the kernel prints it (its own byte order), then the port.
std::string table_address(const sockaddr_in& a) {
    // Needs 14 bytes: 8 digits, a colon, 4 digits and the ending zero. Port 39381 becomes "99D5".
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
    return text;
}

// Counts from 0 and treats a run of spaces as one separator, so the table's padding doesn't shift
// the index. Past the last field it gives an empty view.
std::string_view field(std::string_view line, int index) {
    size_t i = 0;
    for (int n = 0;; ++n) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (start == i) return {};
        if (n == index) return line.substr(start, i - start);
    }
}

}  // namespace

std::optional<uint32_t> tcp_owner(std::string_view table, const sockaddr_in& local,
                                  const sockaddr_in& remote) {
    const std::string want_local = table_address(local), want_remote = table_address(remote);
    while (!table.empty()) {
        size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        // Drops the line before it is examined, so the `continue` below still moves on; a last
        // line without a newline leaves the table empty and ends the loop.
        table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        if (field(line, 1) != want_local || field(line, 2) != want_remote) continue;
        std::string_view uid = field(line, 7);
        // Ten digits are enough for UINT32_MAX (4294967295) and keep the 64-bit sum from
        // overflowing; 4294967296 gets through here and is refused after the loop.
        if (uid.empty() || uid.size() > 10) return std::nullopt;
        uint64_t value = 0;
        for (char c : uid) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (value > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(value);
    }
    return std::nullopt;
}

std::optional<uint32_t> peer_user(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0 ||
        ours.sin_family != AF_INET || theirs.sin_family != AF_INET) {
        return std::nullopt;
    }
    // This table lists IPv4 sockets only, hence the family check above.
    auto table = qv::read_file("/proc/net/tcp");
    if (!table) return std::nullopt;
    // The other end's own socket: its local address is our peer, its remote one is us.
    return tcp_owner(*table, theirs, ours);
}

}  // namespace qv::bridge
