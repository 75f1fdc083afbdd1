// The local user behind a loopback TCP connection of the web bridge: wrong PINs are counted per
// user, so that another user of this computer cannot use up the PIN of the one whose phone pairs.
// The table parser is pure and tested alone; peer_user asks the system (one backend per platform:
// the kernel's TCP table on Linux). Called by the HTTP workers, never under the Link mutex.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::bridge {

// The uid owning the socket at `local` connected to `remote`, in the text of Linux's
// /proc/net/tcp; nothing when no row matches.
std::optional<uint32_t> tcp_owner(std::string_view table, const sockaddr_in& local,
                                  const sockaddr_in& remote);

// The user of the process at the other end of the loopback connection `fd`; nothing when the
// system does not tell (the caller then counts it with every other unknown peer).
std::optional<uint32_t> peer_user(int fd);

}  // namespace qv::bridge
