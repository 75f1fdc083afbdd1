#include "core/src/peer/run.h"

#include <thread>

#include "common/endpoint.h"
#include "common/net.h"
#include "core/src/channel/arrivals.h"
#include "core/src/channel/invite2.h"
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

std::string_view peer_prologue(const channel::Invite& invite) {
    return invite.protocol == kProtocol2 ? channel::kPeerPrologue2 : channel::kPeerPrologue;
}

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
                                          peer_prologue(invite));
        if (ch && qv::whole_seconds(began, peer::now()) < kHostWait.count()) {
            listener.reset();  // an invite admits one session
            return ch;
        }
    }
}

// The host of a code has a new code to offer (its room was taken): the offer's text follows.
void renew_offer(qv::u128 generation, channel::Invite invite, const channel::Code& code) {
    invite.code = code;
    auto s = state();
    if (s->generation == generation && s->armed && !s->connected)
        s->invite = code_offer_text(invite);
}

qv::Result<channel::Channel> obtain(qv::u128 generation, qv::Fd& listener, channel::Invite& invite,
                                    Side side, bool& spent) {
    if (invite.kind == channel::Invite::Kind::direct) {
        if (side == Side::host) return await_joiner(generation, listener, invite);
        auto stream = invite.protocol == kProtocol2
                          ? qv::net::connect_endpoint(invite.endpoint, kDirectConnectTimeout)
                          : qv::net::connect_tcp(invite.address, kDirectConnectTimeout);
        if (!stream) return stream.error();
        return channel::Channel::start(std::move(*stream), channel::Role::initiator, invite.key,
                                       peer_prologue(invite));
    }
    Attempt attempt = Attempt::begin(generation, side, peer::now());
    if (side == Side::host) {
        if (!Attempt::open(attempt, peer::now())) return qv::errc::invalid_data;
        if (invite.code) {
            return Attempt::host_code(
                attempt, invite,
                [generation, &invite](const channel::Code& c) {
                    renew_offer(generation, invite, c);
                },
                spent);
        }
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

std::string code_offer_text(const channel::Invite& invite) {
    std::string text = invite.code ? channel::format_code(*invite.code) + " " : std::string();
    return text + channel::encode2(invite);
}

void run(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side) {
    bool spent = false;
    auto ch = obtain(generation, listener, invite, side, spent);
    qv::Result<void> ended = qv::errc::invalid_data;
    if (ch) {
        Route route = invite.kind == channel::Invite::Kind::relay ? Route::relay : Route::direct;
        ended = session(generation, std::move(*ch), route, record(), peer::now, invite.protocol);
    }
    auto s = state();
    if (s->generation != generation) return;
    if (!s->connected) {
        reset(*s, spent ? kWrongCodeText : kFailedText);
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
