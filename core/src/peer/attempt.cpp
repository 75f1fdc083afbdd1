/*
 * Makes the relay connection of a peer link and turns it into a started channel. enter_room
 * connects and sends the hello; the host then reads "R" for registered and later "P" for paired,
 * while the joiner reads only "P". After that the channel starts under the invite's key, or, for a
 * short code, under a key both sides first derive from the code. A waiting host returns to
 * Attempt::open about every 150 ms, which reads the shared peer state, so changing the generation
 * or disarming ends the wait. The relay descriptor is moved from step to step, and an early return
 * closes it.
 */
#include "core/src/peer/attempt.h"

#include <poll.h>

#include "common/endpoint.h"
#include "common/net.h"
#include "core/src/channel/cpace.h"
#include "core/src/channel/crypto.h"
#include "core/src/peer/state.h"

namespace qv::peer {
namespace {

// End of stream gets an error of its own because callers act on it: for a host that registers a
// code it means a taken room, for a joiner a room that is not there yet.
qv::Result<std::byte> read_byte(int fd) {
    std::byte b{};
    auto n = qv::net::read_some(fd, std::span(&b, 1));
    if (!n) return n.error();
    if (*n == 0) return qv::errc::unexpected_eof;
    return b;
}

std::string_view relay_prologue(const channel::Invite& invite) {
    return invite.protocol == kProtocol2 ? channel::kRelayPrologue2 : channel::kRelayPrologue;
}

// Both computers must use the same two labels: a difference in either gives them different keys,
// and the handshake fails.
constexpr std::string_view kCodeChannel = "Quorvane/2/code";
constexpr std::string_view kCodeKeyLabel = "Quorvane/2/code channel key";
constexpr int kCodeRenewals = 4;  // fresh codes tried when the code's room is taken

// The key exchange of a short code on a paired relay connection: each side sends its share and
// reads the other's; the channel's key is BLAKE2s of a label and the exchange's session key. The
// joiner is the exchange's initiator, as it is the channel's.
qv::Result<channel::Key> exchange_code_key(int fd, const channel::Code& code, channel::Role role) {
    namespace cpace = channel::cpace;
    // The password and the room both come from the code, so two computers holding the same code
    // reach the same values without sending the code itself.
    std::string password = channel::code_password(code);
    qv::u128 room = channel::code_room(code);
    const std::array<std::byte, 16> sid = qv::u128_bytes(room);
    auto g = cpace::generator(std::as_bytes(std::span(password)),
                              std::as_bytes(std::span(kCodeChannel)), sid);
    // The password is needed only for the generator, and the generator only for the share, so each
    // is wiped as soon as it has been used.
    cpace::wipe(std::as_writable_bytes(std::span(password)));
    auto mine = cpace::share(g);
    cpace::wipe(g);
    if (!mine) return mine.error();
    // Both sides write before they read, so neither waits for the other to begin.
    QV_TRY(qv::net::write_all(fd, mine->Y));
    cpace::Point theirs{};
    QV_TRY(qv::net::read_exact(fd, theirs));
    auto isk = cpace::isk(
        *mine, theirs,
        role == channel::Role::initiator ? cpace::Role::initiator : cpace::Role::responder, {}, {},
        sid);
    if (!isk) return isk.error();
    channel::Key key = channel::crypto::hash(std::as_bytes(std::span(kCodeKeyLabel)), *isk);
    cpace::wipe(*isk);
    return key;
}

// After the pairing: the code's exchange, then the handshake under its key.
qv::Result<channel::Channel> start_by_code(qv::Fd relay, const channel::Code& code,
                                           channel::Role role) {
    QV_TRY(qv::net::set_timeouts(relay.get(), kRelayTimeout, kRelayTimeout));
    auto key = exchange_code_key(relay.get(), code, role);
    // Errors of the exchange become invalid-data. Passed on unchanged, an end of stream here would
    // look to a joiner like a room not yet registered, which invites another try.
    if (!key) return qv::errc::invalid_data;
    auto ch = channel::Channel::start(std::move(relay), role, *key, channel::kCodePrologue);
    // The key is wiped before the result is looked at, so a failed start clears it too.
    channel::cpace::wipe(*key);
    if (!ch) return qv::errc::invalid_data;
    return ch;
}

qv::Result<channel::Channel> meet_as_joiner(qv::Fd relay, const channel::Invite& invite) {
    auto answer = read_byte(relay.get());
    if (!answer) return answer.error();
    // The joiner gets no "R": its first byte from the relay is already the pairing.
    if (*answer != qv::relay_hello::kPaired) return qv::errc::invalid_data;
    if (invite.code) return start_by_code(std::move(relay), *invite.code, channel::Role::initiator);
    return channel::Channel::start(std::move(relay), channel::Role::initiator, invite.key,
                                   relay_prologue(invite));
}

qv::Result<channel::Channel> meet_as_host(qv::Fd relay, const Attempt& attempt,
                                          const channel::Invite& invite) {
    auto registered = read_byte(relay.get());
    if (!registered) return registered.error();
    if (*registered != qv::relay_hello::kRegistered) return qv::errc::invalid_data;
    // Set only after "R" has been read with the longer time-out. From here a read gives up after
    // 150 ms, which lets the loop look at Attempt::open again.
    QV_TRY(qv::net::set_read_timeout(relay.get(), kRelayRound));
    while (Attempt::open(attempt)) {
        auto answer = read_byte(relay.get());
        if (!answer) {
            // Both errors only mean that no joiner has come during this round.
            if (qv::is(answer.error(), qv::errc::timed_out) ||
                qv::is(answer.error(), qv::errc::would_block))
                continue;
            return qv::errc::invalid_data;
        }
        if (*answer != qv::relay_hello::kPaired) return qv::errc::invalid_data;
        return channel::Channel::start(std::move(relay), channel::Role::responder, invite.key,
                                       relay_prologue(invite));
    }
    return qv::errc::invalid_data;
}

}  // namespace

Attempt Attempt::begin(qv::u128 generation, Side side, qv::Instant start) {
    Attempt a;
    a.side = side;
    a.generation = generation;
    // A host's attempt begun at second 100 ends at second 280, a joiner's at second 120.
    a.deadline = start + (side == Side::host ? qv::Duration(kHostWait) : qv::Duration(kJoinWait));
    return a;
}

bool Attempt::open(const Attempt& attempt, qv::Instant now) {
    bool wanted;
    {
        // The block ends the hold on the peer state before the deadline is compared; callers in a
        // waiting loop thus take the lock only briefly in each round.
        auto s = state();
        wanted = s->generation == attempt.generation && s->armed;
    }
    return wanted && now < attempt.deadline;
}

std::array<std::byte, qv::relay_hello::kSize> relay_hello(Side side, qv::u128 room) {
    using qv::relay_hello::Role;
    return qv::relay_hello::encode({side == Side::host ? Role::host : Role::joiner, room});
}

namespace {

// Connects to the invite's relay and sends the hello of `side` for `room`.
qv::Result<qv::Fd> enter_room(const channel::Invite& invite, Side side, qv::u128 room) {
    // Protocol 2 invites are reached by their endpoint, the others by their address; the steps
    // after the connection are the same.
    auto relay = invite.protocol == kProtocol2
                     ? qv::net::connect_endpoint(invite.endpoint, kRelayConnectTimeout)
                     : qv::net::connect_tcp(invite.address, kRelayConnectTimeout);
    if (!relay) return relay.error();
    int fd = relay->get();
    QV_TRY(qv::net::set_nodelay(fd));
    // The time-outs are set before the first write, so a relay that stops responding cannot hold
    // up the hello or the reads that follow.
    QV_TRY(qv::net::set_timeouts(fd, kRelayTimeout, kRelayTimeout));
    QV_TRY(qv::net::write_all(fd, relay_hello(side, room)));
    return relay;
}

// A host's room on the relay: connected, hello sent and "R" read. The relay closing the
// connection instead is unexpected-end-of-file (the room is taken, or the relay is full).
qv::Result<qv::Fd> register_room(const channel::Invite& invite, qv::u128 room) {
    auto relay = enter_room(invite, Side::host, room);
    if (!relay) return relay.error();
    auto registered = read_byte(relay->get());
    if (!registered) return registered.error();
    if (*registered != qv::relay_hello::kRegistered) return qv::errc::invalid_data;
    return relay;
}

// Waits while the attempt is open for "P" on either room: the index of the room paired first.
qv::Result<size_t> await_pairing(const Attempt& attempt, const qv::Fd (&rooms)[2]) {
    // The position here is the index returned to host_code: 0 is the code's room, 1 the long
    // form's.
    pollfd p[2] = {{rooms[0].get(), POLLIN, 0}, {rooms[1].get(), POLLIN, 0}};
    while (Attempt::open(attempt)) {
        int r = ::poll(p, 2, static_cast<int>(kRelayRound.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return qv::last_error();
        for (size_t i = 0; i < 2; ++i) {
            // A closed or failed connection also sets revents; the read below then fails and ends
            // the wait for both rooms. If both are ready in one round, the code's room is taken.
            if (!p[i].revents) continue;
            auto answer = read_byte(rooms[i].get());
            if (!answer || *answer != qv::relay_hello::kPaired) return qv::errc::invalid_data;
            return i;
        }
    }
    return qv::errc::invalid_data;
}

}  // namespace

qv::Result<channel::Channel> Attempt::dial(const Attempt& attempt, const channel::Invite& invite) {
    if (invite.kind != channel::Invite::Kind::relay) return qv::errc::invalid_data;
    auto relay = enter_room(invite, attempt.side, invite.room);
    if (!relay) return relay.error();
    if (attempt.side == Side::host) return meet_as_host(std::move(*relay), attempt, invite);
    return meet_as_joiner(std::move(*relay), invite);
}

qv::Result<channel::Channel> Attempt::host_code(
    const Attempt& attempt, channel::Invite& invite,
    const std::function<void(const channel::Code&)>& renewed, bool& spent) {
    // Cleared first, so that the returns before a joiner arrives in the code's room leave it
    // false.
    spent = false;
    if (invite.kind != channel::Invite::Kind::relay || !invite.code) return qv::errc::invalid_data;
    qv::Fd rooms[2];
    // The long form's room has no replacement, so a failure here ends the offer at once, without
    // trying a fresh code.
    auto long_room = register_room(invite, invite.room);
    if (!long_room) return long_room.error();
    rooms[1] = std::move(*long_room);
    for (int renewal = 0;; ++renewal) {
        auto code_room = register_room(invite, channel::code_room(*invite.code));
        if (code_room) {
            rooms[0] = std::move(*code_room);
            break;
        }
        // Only an end of stream is taken as a room already held; other errors would not be cured
        // by a new code. With kCodeRenewals at 4, up to five codes are tried: the first and four
        // fresh ones.
        if (!qv::is(code_room.error(), qv::errc::unexpected_eof) || renewal == kCodeRenewals)
            return code_room.error();
        // The new code is written into the caller's invite before it is announced, and the next
        // round derives its room from it.
        invite.code = channel::fresh_code();
        renewed(*invite.code);
    }
    auto paired = await_pairing(attempt, rooms);
    if (!paired) return paired.error();
    if (*paired == 1) {
        // Closing the other room gives up the code once the long form has been used, so a second
        // joiner cannot pair there.
        rooms[0].reset();
        QV_TRY(qv::net::set_timeouts(rooms[1].get(), kRelayTimeout, kRelayTimeout));
        return channel::Channel::start(std::move(rooms[1]), channel::Role::responder, invite.key,
                                       channel::kRelayPrologue2);
    }
    rooms[1].reset();
    auto ch = start_by_code(std::move(rooms[0]), *invite.code, channel::Role::responder);
    // A failed exchange may be a wrong guess at the code. Reporting it as spent lets the caller
    // retire the code after a single try; a failure in the long form's room does not set this.
    if (!ch) spent = true;
    return ch;
}

}  // namespace qv::peer
