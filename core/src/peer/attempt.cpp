#include "core/src/peer/attempt.h"

#include "common/net.h"
#include "core/src/peer/state.h"

namespace qv::peer {
namespace {

qv::Result<std::byte> read_byte(int fd) {
    std::byte b{};
    auto n = qv::net::read_some(fd, std::span(&b, 1));
    if (!n) return n.error();
    if (*n == 0) return qv::errc::unexpected_eof;
    return b;
}

qv::Result<channel::Channel> meet_as_joiner(qv::Fd relay, const channel::Invite& invite) {
    auto answer = read_byte(relay.get());
    if (!answer) return answer.error();
    if (*answer != qv::relay_hello::kPaired) return qv::errc::invalid_data;
    return channel::Channel::start(std::move(relay), channel::Role::initiator, invite.key,
                                   channel::kRelayPrologue);
}

qv::Result<channel::Channel> meet_as_host(qv::Fd relay, const Attempt& attempt,
                                          const channel::Invite& invite) {
    auto registered = read_byte(relay.get());
    if (!registered) return registered.error();
    if (*registered != qv::relay_hello::kRegistered) return qv::errc::invalid_data;
    QV_TRY(qv::net::set_read_timeout(relay.get(), kRelayRound));
    while (Attempt::open(attempt)) {
        auto answer = read_byte(relay.get());
        if (!answer) {
            if (qv::is(answer.error(), qv::errc::timed_out) ||
                qv::is(answer.error(), qv::errc::would_block))
                continue;
            return qv::errc::invalid_data;
        }
        if (*answer != qv::relay_hello::kPaired) return qv::errc::invalid_data;
        return channel::Channel::start(std::move(relay), channel::Role::responder, invite.key,
                                       channel::kRelayPrologue);
    }
    return qv::errc::invalid_data;
}

}  // namespace

Attempt Attempt::begin(qv::u128 generation, Side side, qv::Instant start) {
    Attempt a;
    a.side = side;
    a.generation = generation;
    a.deadline = start + (side == Side::host ? qv::Duration(kHostWait) : qv::Duration(kJoinWait));
    return a;
}

bool Attempt::open(const Attempt& attempt, qv::Instant now) {
    bool wanted;
    {
        auto s = state();
        wanted = s->generation == attempt.generation && s->armed;
    }
    return wanted && now < attempt.deadline;
}

std::array<std::byte, qv::relay_hello::kSize> relay_hello(Side side, qv::u128 room) {
    using qv::relay_hello::Role;
    return qv::relay_hello::encode({side == Side::host ? Role::host : Role::joiner, room});
}

qv::Result<channel::Channel> Attempt::dial(const Attempt& attempt, const channel::Invite& invite) {
    if (invite.kind != channel::Invite::Kind::relay) return qv::errc::invalid_data;
    auto relay = qv::net::connect_tcp(invite.address, kRelayConnectTimeout);
    if (!relay) return relay.error();
    int fd = relay->get();
    QV_TRY(qv::net::set_nodelay(fd));
    QV_TRY(qv::net::set_timeouts(fd, kRelayTimeout, kRelayTimeout));
    QV_TRY(qv::net::write_all(fd, relay_hello(attempt.side, invite.room)));
    if (attempt.side == Side::host) return meet_as_host(std::move(*relay), attempt, invite);
    return meet_as_joiner(std::move(*relay), invite);
}

}  // namespace qv::peer
