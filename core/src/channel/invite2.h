// The invites of protocol 2, which say where to connect whatever the other computer's own relay
// setting: "QVR-ENDPOINT-ROOM-KEY" meets in a room of the relay at ENDPOINT, "QVD-ENDPOINT-KEY"
// connects straight to the inviting computer; ENDPOINT is an IPv4 address, an IPv6 address in
// brackets or a host name, with its port (common/endpoint.h). The endpoint is only where to
// connect: the channel is keyed end to end by KEY, so a wrong or hostile endpoint can refuse
// the session but never read it. A short code (code.h) is met through this computer's own relay
// setting. White space inside these forms is ignored, as mail and chat clients break long lines.
// Pure functions of their input and of the relay setting; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/endpoint.h"
#include "core/src/channel/invite.h"

namespace qv::channel {

// The relay setting as protocol 2 reads it: QUORVANE_RELAY (or the default) as an endpoint, so
// host names and IPv6 addresses are allowed; nothing when it is not one.
std::optional<qv::net::Endpoint> relay_endpoint2_from(const char* setting);
std::optional<qv::net::Endpoint> relay_endpoint2();

// A protocol-2 relay invite with a fresh room and key at `relay`.
Invite fresh_relay2(const qv::net::Endpoint& relay);
// A protocol-2 direct invite with a fresh key to the listener at `listener`.
Invite fresh_direct2(const qv::net::Endpoint& listener);

// The text of a protocol-2 invite ("QVR-…" or "QVD-…").
std::string encode2(const Invite& invite);

// A "QVR-" or "QVD-" text, white space anywhere ignored; nothing for anything else.
std::optional<Invite> parse2(std::string_view text);

// Whatever a technician may type after JOIN: a short code (met at `relay`; nothing when that is
// unset), a protocol-2 invite, or a protocol-1 invite exactly as Invite::parse reads it.
std::optional<Invite> parse_join(std::string_view text,
                                 const std::optional<qv::net::Endpoint>& relay,
                                 const std::optional<qv::net::Address>& relay1);
// The same with both relay settings as configured.
std::optional<Invite> parse_join(std::string_view text);

}  // namespace qv::channel
