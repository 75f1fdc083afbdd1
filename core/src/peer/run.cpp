/*
 * Carries one connection from an invite to its final status. start moves the work to a detached
 * thread, where run has obtain wait, connect or meet on a relay, hands the channel to session, and
 * then picks the closing text from how it all ended. For protocol 2 it also gives session a
 * Resumption, which looks for the other computer again under values derived from a shared secret.
 * The generation ties the thread to the peer state: once it differs, waits end and results are no
 * longer written there.
 */
#include "core/src/peer/run.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/endpoint.h"
#include "common/net.h"
#include "core/src/channel/arrivals.h"
#include "core/src/channel/crypto.h"
#include "core/src/channel/invite2.h"
#include "core/src/peer/attempt.h"
#include "core/src/peer/command.h"
#include "core/src/peer/state.h"

namespace qv::peer {
namespace {

using namespace std::chrono_literals;

// Bounds how long an idle host takes to notice that its generation was replaced or disarmed.
constexpr auto kListenRound = 70ms;
constexpr auto kJoinRetry = 300ms;
constexpr auto kDirectConnectTimeout = 5s;
// Connections held at once while their first handshake frame is on its way.
constexpr size_t kHostWaiting = 16;

std::string_view peer_prologue(const channel::Invite& invite) {
    return invite.protocol == kProtocol2 ? channel::kPeerPrologue2 : channel::kPeerPrologue;
}

bool current(qv::u128 generation) {
    // Both conditions matter: the same generation can be disarmed, and an armed state can belong
    // to a newer generation.
    auto s = state();
    return s->generation == generation && s->armed;
}

// The direct host: serves the connection whose first handshake frame arrives first until a
// channel stands, the 180 s are up or the attempt is no longer wanted. Connections that fail the
// handshake are dropped.
// A protocol-2 direct host keeps its listener for the session's life: the joiner comes back to
// it when the link went away (with the resumption key; anyone else fails the handshake).
qv::Result<channel::Channel> await_joiner(qv::u128 generation, qv::Fd& listener,
                                          const channel::Key& key, std::string_view prologue,
                                          std::chrono::seconds wait, bool keep_listening) {
    auto arrivals = channel::Arrivals::make(listener.get(), kHostWaiting);
    if (!arrivals) return arrivals.error();
    qv::Instant began = peer::now();
    for (;;) {
        if (!current(generation)) return qv::errc::invalid_data;
        if (qv::whole_seconds(began, peer::now()) >= wait.count()) return qv::errc::timed_out;
        qv::Fd stream = arrivals->next(kListenRound);
        if (!stream.valid()) continue;
        auto ch =
            channel::Channel::start(std::move(stream), channel::Role::responder, key, prologue);
        // A handshake can outlast the wait, so time is checked again: a channel completed too late
        // is dropped, and the next round returns timed_out.
        if (ch && qv::whole_seconds(began, peer::now()) < wait.count()) {
            if (!keep_listening) listener.reset();  // an invite admits one session
            return ch;
        }
    }
}

qv::Result<channel::Channel> await_joiner(qv::u128 generation, qv::Fd& listener,
                                          const channel::Invite& invite) {
    return await_joiner(generation, listener, invite.key, peer_prologue(invite), kHostWait,
                        invite.protocol == kProtocol2);
}

constexpr std::string_view kResumeRoomLabel = "Quorvane/2/resume room";
constexpr std::string_view kResumeKeyLabel = "Quorvane/2/resume key";
constexpr auto kResumeRetry = 400ms;

// Both computers must derive with the same labels to meet again; separate labels make the room
// number and the handshake key different values from one secret.
channel::Key derived(std::string_view label, const channel::Key& secret) {
    return channel::crypto::hash(std::as_bytes(std::span(label)), secret);
}

// What finds the other computer of a session again: `gave_up` is set when the window ran out.
struct Resumption {
    qv::u128 generation;
    channel::Invite invite;  // how the session was met
    Side side;
    // Held through a pointer so that the const operator() can still pass await_joiner a mutable
    // Fd.
    std::shared_ptr<qv::Fd> listener;  // the direct host's
    // Shared with run, which reads it after session has returned and the resumer has been moved
    // away.
    std::shared_ptr<bool> gave_up;

    qv::Result<channel::Channel> operator()(const channel::Key& secret) const {
        // Fixed once, so the deadline in the state, the search and the test for giving up all use
        // the same instant.
        const qv::Instant until = peer::now() + kResumeWindow;
        {
            // The inner scope lets go of the state before the search, which reads it again through
            // current() and may last the whole window.
            auto s = state();
            if (s->generation != generation) return qv::errc::invalid_data;
            s->reconnect_until = until;
        }
        auto ch = find_again(secret, until);
        auto s = state();
        if (s->generation == generation) {
            s->reconnect_until.reset();
            // A search cut short by disarming is not a lost link, so the flag needs the deadline
            // to have passed as well as a missing channel.
            if (!ch && peer::now() >= until) *gave_up = true;
        }
        return ch;
    }

  private:
    qv::Result<channel::Channel> find_again(const channel::Key& secret, qv::Instant until) const {
        const channel::Key key = derived(kResumeKeyLabel, secret);
        channel::Invite again = invite;
        again.key = key;
        // The derived key replaces what the code was for, so a relay host dials here just as its
        // joiner does.
        again.code.reset();
        if (invite.kind == channel::Invite::Kind::relay) {
            auto room = derived(kResumeRoomLabel, secret);
            // The first 16 bytes of the hash make the 128-bit room number, so neither side has to
            // send the other a new one.
            again.room = qv::u128_from_bytes(std::span(room).first<16>());
        }
        // Returned as it stands when the loop body never runs, for instance because the generation
        // has already changed.
        std::error_code last = qv::errc::timed_out;
        while (current(generation) && peer::now() < until) {
            // Rounded up because await_joiner counts whole seconds: with 400 ms left, rounding
            // down would give 0 and time out before listening, while ceil gives 1 s.
            auto left = std::chrono::ceil<std::chrono::seconds>(until - peer::now());
            qv::Result<channel::Channel> ch = qv::errc::timed_out;
            if (invite.kind == channel::Invite::Kind::relay) {
                Attempt attempt;
                attempt.generation = generation;
                attempt.side = side;
                attempt.deadline = until;
                ch = Attempt::dial(attempt, again);
            } else if (side == Side::host) {
                // Passing true keeps the listener open after a success, so a later loss can be
                // resumed on it too. The second prologue is fixed here because run gives a
                // Resumption to protocol 2 only.
                ch = await_joiner(generation, *listener, key, channel::kPeerPrologue2, left, true);
            } else {
                auto stream = qv::net::connect_endpoint(invite.endpoint, kDirectConnectTimeout);
                if (stream)
                    ch = channel::Channel::start(std::move(*stream), channel::Role::initiator, key,
                                                 channel::kPeerPrologue2);
                else
                    ch = stream.error();
            }
            if (ch) return ch;
            last = ch.error();
            // Without the pause, a connection refused at once would make this loop spin until the
            // deadline.
            std::this_thread::sleep_for(kResumeRetry);
        }
        return last;
    }
};

// The host of a code has a new code to offer (its room was taken): the offer's text follows.
void renew_offer(qv::u128 generation, channel::Invite invite, const channel::Code& code) {
    invite.code = code;
    auto s = state();
    // Once connected, or after disarming, the state's text no longer belongs to the offer and must
    // not be overwritten.
    if (s->generation == generation && s->armed && !s->connected)
        s->invite = code_offer_text(invite);
}

// Gives the channel or the error that ended the attempt. Only a relay host with a code can set
// `spent`; on the other paths it stays as the caller set it.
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
    // Up to three meetings, with 300 ms before the second and third. Only unexpected_eof is tried
    // again; success or another error returns at once.
    for (int meeting = 0; meeting < 3; ++meeting) {
        if (meeting > 0) std::this_thread::sleep_for(kJoinRetry);
        if (!Attempt::open(attempt, peer::now())) return qv::errc::invalid_data;
        auto ch = Attempt::dial(attempt, invite);
        if (ch || !qv::is(ch.error(), qv::errc::unexpected_eof)) return ch;
    }
    return qv::errc::unexpected_eof;
}

}  // namespace

bool relay_unreachable(const std::error_code& error) {
    if (error == qv::errc::timed_out) return true;  // the connection got no answer in time
    // Error numbers mean something only within their category, so the errno values below are
    // compared for system errors alone.
    if (error.category() != std::system_category()) return false;
    switch (error.value()) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
        case EADDRNOTAVAIL:
            return true;
        default:
            return false;
    }
}

std::string code_offer_text(const channel::Invite& invite) {
    std::string text = invite.code ? channel::format_code(*invite.code) + " " : std::string();
    return text + channel::encode2(invite);
}

void run(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side) {
    bool spent = false;
    auto ch = obtain(generation, listener, invite, side, spent);
    // Starts as an error, so only a session that returns success can lead to the "ended" outcome.
    qv::Result<void> ended = qv::errc::invalid_data;
    auto gave_up = std::make_shared<bool>(false);
    if (ch) {
        Route route = invite.kind == channel::Invite::Kind::relay ? Route::relay : Route::direct;
        Resumer resumer;
        // With the earlier protocol the resumer stays empty. The listener moves into the
        // Resumption, so `listener` must not be used after this.
        if (invite.protocol == kProtocol2) {
            resumer = Resumption{generation, invite, side,
                                 std::make_shared<qv::Fd>(std::move(listener)), gave_up};
        }
        ended = session(generation, std::move(*ch), route, record(), peer::now, invite.protocol,
                        std::move(resumer));
    }
    auto s = state();
    // A newer attempt owns the state now, and its status must not be replaced by this one's
    // outcome.
    if (s->generation != generation) return;
    // The order decides the text: a used-up resumption window comes first, whatever `connected`
    // says, and a spent code comes before the network causes, which would otherwise hide it.
    if (*gave_up) {
        reset(*s, side == Side::host ? tr(kLostHostText) : tr(kLostJoinerText), codes::kLost);
    } else if (!s->connected && spent) {
        // The relay kind is tested next because a direct host that nobody joined also ends in
        // timed_out, which relay_unreachable would take for a relay fault.
        reset(*s, tr(kWrongCodeText), codes::kWrongCode);
    } else if (!s->connected && !ch && invite.kind == channel::Invite::Kind::relay &&
               relay_unreachable(ch.error())) {
        // The first forms keep their text; what the front-end shows follows the state word.
        reset(*s, invite.protocol == kProtocol2 ? tr(kRelayDownText) : tr(kFailedText),
              codes::kRelayDown);
    } else if (!s->connected) {
        // Also covers a channel that was obtained but whose session finished before the state was
        // marked connected.
        reset(*s, tr(kFailedText), codes::kFailed);
    } else {
        // For a connected session, success from session() reads as ended and an error as closed.
        reset(*s, ended ? tr(kEndedText) : tr(kClosedText), ended ? codes::kEnded : codes::kClosed);
    }
}

void start(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side) {
    // The thread outlives this call, so it owns the listener and copies of the rest; `mutable`
    // lets the lambda move the listener on into run.
    std::thread([generation, l = std::move(listener), invite, side]() mutable {
        run(generation, std::move(l), invite, side);
    }).detach();
}

}  // namespace qv::peer
