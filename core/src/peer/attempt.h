// peer::Attempt: one connection attempt of the peer link (the generation it belongs to, its
// deadline, whether this computer hosts it), and the relay meeting that turns a relay invite into
// a started channel. An Attempt is a plain value owned by the connection thread that runs it;
// Attempt::open locks the process-wide peer state briefly and may be called from any thread;
// Attempt::dial blocks its calling thread (at most the relay time-outs for a joiner, the whole
// wait for a host) and never holds the peer state's lock while it reads or writes.
#pragma once

#include <chrono>
#include <functional>

#include "common/clock.h"
#include "common/random.h"
#include "common/relay_hello.h"
#include "common/result.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/invite.h"
#include "core/src/peer/state.h"

namespace qv::peer {

inline constexpr std::chrono::seconds kHostWait{180};  // how long an inviting computer waits
inline constexpr std::chrono::seconds kJoinWait{20};   // how long a joining computer tries
inline constexpr std::chrono::seconds kRelayConnectTimeout{5};
inline constexpr std::chrono::seconds kRelayTimeout{4};       // reads and writes on the relay
inline constexpr std::chrono::milliseconds kRelayRound{150};  // a waiting host's read rounds

// The two ends of a peer link: the host created the invite, the joiner uses it.
enum class Side { host, joiner };

struct Attempt {
    qv::Instant deadline{};    // start + 180 s for the host, + 20 s for the joiner
    qv::u128 generation = 0;   // the peer state generation this attempt works for
    Side side = Side::joiner;  // host: this computer created the invite

    // An attempt of `generation` begun at `start`.
    static Attempt begin(qv::u128 generation, Side side, qv::Instant start);

    // True while the attempt is wanted: the peer state's generation is the attempt's, `armed` is
    // set and `now` is before the deadline.
    static bool open(const Attempt& attempt, qv::Instant now);
    static bool open(const Attempt& attempt) { return open(attempt, peer::now()); }

    // The relay meeting: connects to the invite's relay endpoint (5-second connect time-out),
    // sends the 21-byte hello and waits for the relay's answer, then starts the channel with the
    // relay prologue, as responder on the host, as initiator on the joiner.
    // Joiner: "P" starts the channel; another byte is invalid-data; the relay closing the
    // connection is unexpected-end-of-file (the room is not, or not yet, registered: the caller
    // may try again); read errors pass unchanged.
    // Host: "R" must come first (read errors, end of stream included, pass unchanged; another
    // byte is invalid-data), then it waits for "P" in rounds of 150 ms while Attempt::open holds,
    // so an ended attempt stops waiting within about 150 ms (invalid-data). End of stream, another
    // byte or a read error while waiting is invalid-data.
    // A direct invite is invalid-data. On every failure the relay connection is closed.
    // Protocol 2 connects to the invite's named endpoint and uses the protocol-2 prologue; a
    // joiner's short code (invite.code) meets in the code's room and keys the channel by the
    // code's key exchange (errors after the pairing are invalid-data: the room is spent).
    static qv::Result<channel::Channel> dial(const Attempt& attempt, const channel::Invite& invite);

    // The host of a short code: waits in the code's room and in the room of the long form
    // beside it (`invite.room`) at once, and the first joiner to arrive in either takes the
    // offer. A code room another host already holds is given up for a fresh code, which
    // `renewed` is told of (at most a few times). A joiner in the code's room that does not
    // complete the key exchange and the handshake spends the code: `spent` is set then, the
    // offer ends with invalid-data, and the customer makes a new one.
    static qv::Result<channel::Channel> host_code(
        const Attempt& attempt, channel::Invite& invite,
        const std::function<void(const channel::Code&)>& renewed, bool& spent);
};

// The relay hello of `side` for `room` (common/relay_hello.h).
std::array<std::byte, qv::relay_hello::kSize> relay_hello(Side side, qv::u128 room);

}  // namespace qv::peer
