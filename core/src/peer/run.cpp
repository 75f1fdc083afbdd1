#include "core/src/peer/run.h"

#include <thread>

#include "common/net.h"
#include "core/src/channel/arrivals.h"
#include "core/src/peer/attempt.h"
#include "core/src/peer/command.h"
#include "core/src/peer/state.h"

namespace qv::peer {
namespace {

using namespace std::chrono_literals;

constexpr auto kListenRound = 70ms;
constexpr auto kJoinRetry = 300ms;
constexpr auto kDirectConnectTimeout = 5s;
// Connections held at once while their first handshake frame is on its way.
constexpr size_t kHostWaiting = 16;

bool current(qv::u128 generation) {
    auto s = state();
    return s->generation == generation && s->armed;
}

// The direct host: serves the connection whose first handshake frame arrives first until a
// channel stands, the 180 s are up or the attempt is no longer wanted. Connections that fail the
// handshake are dropped.
qv::Result<channel::Channel> await_joiner(qv::u128 generation, qv::Fd& listener,
                                          const channel::Invite& invite) {
    auto arrivals = channel::Arrivals::make(listener.get(), kHostWaiting);
    if (!arrivals) return arrivals.error();
    qv::Instant began = peer::now();
    for (;;) {
        if (!current(generation)) return qv::errc::invalid_data;
        if (qv::whole_seconds(began, peer::now()) >= kHostWait.count()) return qv::errc::timed_out;
        qv::Fd stream = arrivals->next(kListenRound);
        if (!stream.valid()) continue;
        auto ch = channel::Channel::start(std::move(stream), channel::Role::responder, invite.key,
                                          channel::kPeerPrologue);
        if (ch && qv::whole_seconds(began, peer::now()) < kHostWait.count()) {
            listener.reset();  // an invite admits one session
            return ch;
        }
    }
}

qv::Result<channel::Channel> obtain(qv::u128 generation, qv::Fd& listener,
                                    const channel::Invite& invite, Side side) {
    if (invite.kind == channel::Invite::Kind::direct) {
        if (side == Side::host) return await_joiner(generation, listener, invite);
        auto stream = qv::net::connect_tcp(invite.address, kDirectConnectTimeout);
        if (!stream) return stream.error();
        return channel::Channel::start(std::move(*stream), channel::Role::initiator, invite.key,
                                       channel::kPeerPrologue);
    }
    Attempt attempt = Attempt::begin(generation, side, peer::now());
    if (side == Side::host) {
        if (!Attempt::open(attempt, peer::now())) return qv::errc::invalid_data;
        return Attempt::dial(attempt, invite);
    }
    for (int meeting = 0; meeting < 3; ++meeting) {
        if (meeting > 0) std::this_thread::sleep_for(kJoinRetry);
        if (!Attempt::open(attempt, peer::now())) return qv::errc::invalid_data;
        auto ch = Attempt::dial(attempt, invite);
        if (ch || !qv::is(ch.error(), qv::errc::unexpected_eof)) return ch;
    }
    return qv::errc::unexpected_eof;
}

}  // namespace

void run(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side) {
    auto ch = obtain(generation, listener, invite, side);
    qv::Result<void> ended = qv::errc::invalid_data;
    if (ch) {
        Route route = invite.kind == channel::Invite::Kind::relay ? Route::relay : Route::direct;
        ended = session(generation, std::move(*ch), route, record(), peer::now);
    }
    auto s = state();
    if (s->generation != generation) return;
    if (!s->connected) {
        reset(*s, kFailedText);
    } else {
        reset(*s, ended ? kEndedText : kClosedText);
    }
}

void start(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side) {
    std::thread([generation, l = std::move(listener), invite, side]() mutable {
        run(generation, std::move(l), invite, side);
    }).detach();
}

}  // namespace qv::peer
