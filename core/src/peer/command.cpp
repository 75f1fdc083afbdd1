/*
 * Turns one command text into one reply and works out the status that the front-end shows.
 * command() locks the Link, if there is one, then the peer state, drops what has expired and
 * leaves the decision to dispatch(). A command changes the state, queues a message in an outbox or
 * starts a connection thread through begin(); what comes of it is read later with RESULT or
 * view(). The order of the tests in dispatch() matters: words for a running session come before
 * the check that refuses a second attempt.
 */
#include "core/src/peer/command.h"

#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/i18n.h"
#include "common/net.h"
#include "common/utf8.h"
#include "core/src/channel/invite.h"
#include "core/src/channel/invite2.h"
#include "core/src/files/messages.h"
#include "core/src/peer/clipboard.h"
#include "core/src/peer/extension.h"
#include "core/src/peer/files.h"
#include "core/src/peer/messages.h"
#include "core/src/peer/panel.h"
#include "core/src/peer/run.h"
#include "core/src/peer/state.h"
#include "core/src/screen/messages.h"
#include "core/src/screen/screen.h"

namespace qv::peer {
namespace {

constexpr const char* kOfferText = N_("Invito valido 3 minuti · condividilo solo con il tecnico");
constexpr const char* kConnectingText = N_("Connessione in corso…");

// The address of the interface this computer would use to go out (connecting a UDP socket sends
// nothing), and a listener bound to it.
struct Outgoing {
    qv::net::Address address;
    qv::Fd listener;
};
std::optional<Outgoing> local_route() {
    qv::Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!udp.valid()) return std::nullopt;
    sockaddr_in any = qv::net::to_sockaddr({0, 0});
    if (::bind(udp.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // The destination only makes the system choose a route and with it a source address, which
    // local_address() then reads back.
    sockaddr_in discard = qv::net::to_sockaddr({0xc0000201, 9});  // 192.0.2.1, TEST-NET-1
    if (::connect(udp.get(), reinterpret_cast<sockaddr*>(&discard), sizeof discard) != 0)
        return std::nullopt;
    auto local = qv::net::local_address(udp.get());
    udp.reset();
    // An address of 0 means that no interface was chosen, so there would be nothing to put in an
    // invite.
    if (!local || local->ip == 0) return std::nullopt;
    // Port 0 lets the system pick a free port, so the address has to be read back from the
    // listener before it can be offered.
    auto listener = qv::net::listen_tcp({local->ip, 0}, qv::net::Reuse::no);
    if (!listener) return std::nullopt;
    auto bound = qv::net::local_address(listener->get());
    if (!bound) return std::nullopt;
    return Outgoing{*bound, std::move(*listener)};
}

// Marks the state armed for a fresh attempt and starts its connection thread.
void begin(State& s, qv::Fd listener, const channel::Invite& invite, Side side,
           std::string offered) {
    // Each attempt gets a new random generation, and the connection thread is started with the
    // same value.
    s.generation = qv::random();
    s.armed = true;
    s.hosting = side == Side::host;
    s.invite = std::move(offered);
    // Only a host passes an invite text. JOIN passes an empty one, which selects the connecting
    // text and code here.
    s.status = s.invite.empty() ? tr(kConnectingText) : tr(kOfferText);
    s.code = s.invite.empty() ? codes::kConnecting : codes::kOffered;
    start(s.generation, std::move(listener), invite, side);
}

// In a protocol-2 session, whether the other computer serves `word` (not yet known: it may).
bool offered(const State& s, std::string_view word) {
    return s.protocol != kProtocol2 || !s.peer || s.peer->offers(word);
}

// With the state locked: the desktop session's status, and what the shared clipboard of that
// session adds to it.
std::string desktop_status(const State& s) {
    std::string text = s.screen->status();
    // The clipboard kept in the state may belong to another desktop session, so its note is added
    // only when the ids match. The state is already locked, so taking the clipboard's mutex here
    // follows the lock order.
    if (s.clipboard && s.clipboard->desktop_id == s.screen->id()) {
        std::lock_guard lock(s.clipboard->mutex);
        text += clipboard_note(s.clipboard->share);
    }
    return text;
}

// Keeps the outcome in the state as well as replying, so a later RESULT and the status view tell
// it too. The text is stored untranslated, because view() compares it with kUnsupportedText before
// translating.
std::string unsupported(State& s) {
    s.result = kUnsupportedText;
    s.result_at = peer::now();
    return "UNSUPPORTED";
}

// Dispatch with the state locked (and the Link, when the bridge is present).
std::string dispatch(State& s, std::string_view text) {
    // Tested before anything else and without conditions, so STOP is answered in whatever state
    // the link is.
    if (text == "STOP") {
        reset(s, tr(kEndedText), codes::kEnded);
        return "CLOSED";
    }
    if (text == "VIEW" || text == "CONTROL") {
        if (!s.connected) return "OFFLINE";
        if (s.busy || s.pending || s.screen) return "BUSY";
        if (!offered(s, text)) return unsupported(s);
        qv::u128 id = qv::random();
        // A result left by an earlier request is dropped, or RESULT would give it as the outcome
        // of this one.
        s.result.reset();
        auto access = text == "CONTROL" ? screen::Access::control : screen::Access::view;
        // The Screen is made when the question is sent, not when it is answered. From now on it
        // makes further requests reply BUSY and supplies the status text.
        s.screen =
            screen::Screen::create(id, screen::Side::viewer, access, [] { return peer::now(); });
        s.outbox.push_back(desktop_message(
            id, screen::messages::encode(
                    screen::messages::make(text == "CONTROL" ? screen::messages::Kind::ask_control
                                                             : screen::messages::Kind::ask_view))));
        return "PENDING";
    }
    if (request_word(text)) {
        if (s.screen) return "BUSY";
        if (!s.connected) return "OFFLINE";
        if (s.pending) return "BUSY";
        if (!offered(s, text)) return unsupported(s);
        s.result.reset();
        s.pending = std::string(text);
        s.pending_at = peer::now();
        s.outbox.push_back(request_message(text));
        return "PENDING";
    }
    if (text == "RESULT") {
        // Reading does not clear the result: asking again gives the same reply until a new request
        // or a change of the state removes it. A request still pending comes before an older
        // result.
        if (s.pending) return "PENDING";
        if (s.result) return *s.result;
        return s.connected ? "CONNECTED" : "IDLE";
    }
    if (text == "END_SCREEN") {
        // The Screen is told to finish but stays in the state here. CLOSED is also the reply when
        // no desktop session was open.
        if (s.screen) s.screen->finish(tr(screen::kEndedLocallyText), codes::kDesktopEnded);
        return "CLOSED";
    }
    if (text == "SCREEN_STATUS") return s.screen ? desktop_status(s) : s.status;
    if (text.starts_with("SEND ")) {
        if (!s.connected) return "OFFLINE";
        if (s.protocol != kProtocol2 || !s.files || !s.peer ||
            !s.peer->offers(files::kFilesFeature))
            return unsupported(s);
        std::string_view path = text.substr(5);
        // Only an absolute path is taken, so the file does not depend on this process's working
        // directory: "SEND /tmp/a b" gives "/tmp/a b", spaces included.
        if (path.empty() || path.front() != '/') return "INVALID";
        std::lock_guard lock(s.files->mutex);
        auto sent = s.files->transfers.send(std::filesystem::path(std::string(path)), peer::now());
        if (!sent) return "INVALID";
        s.result.reset();
        return "PENDING";
    }
    if (text == "FILES") {
        // Words only, for clients that offer files where the session carries them.
        if (!s.connected) return "OFFLINE";
        // P1 and P2 both mean a session that carries no files: P1 because of its protocol, P2
        // because one of the two computers lacks them. READY with nothing after it means that
        // there is no transfer to show.
        if (s.protocol != kProtocol2) return "P1";
        if (!s.files || !s.peer || !s.peer->offers(files::kFilesFeature)) return "P2";
        std::lock_guard lock(s.files->mutex);
        auto shown = shown_transfer(*s.files, peer::now());
        return shown ? "READY " + transfer_words(*shown) : "READY";
    }
    if (text == "CANCEL_FILES") {
        if (s.files) {
            std::lock_guard lock(s.files->mutex);
            for (const auto& p : s.files->transfers.progress())
                if (!p.ended()) s.files->transfers.cancel(p.direction, p.id);
        }
        return "CLOSED";
    }
    if (text == "EXTEND") return extend(s, peer::now());
    // What follows starts a new attempt, and only one may be armed at a time. An unknown word
    // therefore gets BUSY while armed and INVALID otherwise.
    if (s.armed) return "BUSY";
    if (text == "INVITE") {
        // Without a relay endpoint INVITE falls through to the next test and is served exactly
        // like DIRECT.
        if (auto relay = channel::relay_endpoint()) {
            auto invite = channel::Invite::fresh_relay(*relay);
            std::string offered = channel::Invite::encode(invite);
            // The host of a relay invite waits on no port of its own, so an empty descriptor takes
            // the listener's place.
            begin(s, qv::Fd(), invite, Side::host, offered);
            return offered;
        }
    }
    if (text == "INVITE" || text == "DIRECT") {
        auto route = local_route();
        if (!route) return "NO_ROUTE";
        // The invite carries the port already bound, so the listener must exist before the invite
        // is made and is handed on with it.
        auto invite = channel::Invite::fresh_direct(route->address);
        std::string offered = channel::Invite::encode(invite);
        begin(s, std::move(route->listener), invite, Side::host, offered);
        return offered;
    }
    if (text == "INVITE2" || text == "CODE") {
        auto relay = channel::relay_endpoint2();
        // Unlike INVITE, these two words do not fall back to a direct invite.
        if (!relay) return "NO_ROUTE";
        auto invite = channel::fresh_relay2(*relay);
        // The code has to be set before the offer text is made and the thread started, since both
        // take it from this invite.
        if (text == "CODE") invite.code = channel::fresh_code();
        std::string offered = code_offer_text(invite);
        begin(s, qv::Fd(), invite, Side::host, offered);
        return offered;
    }
    if (text == "DIRECT2") {
        // The IPv4 route where there is one, else the IPv6 one.
        std::optional<qv::net::Listener> listener;
        if (auto route = local_route()) {
            listener =
                qv::net::Listener{{qv::net::Endpoint::Kind::ipv4,
                                   qv::net::format_ipv4(route->address.ip), route->address.port},
                                  std::move(route->listener)};
        } else {
            listener = qv::net::listen_outgoing_ipv6();
        }
        if (!listener) return "NO_ROUTE";
        // The endpoint is read before the descriptor is moved out of the listener in the call
        // below.
        auto invite = channel::fresh_direct2(listener->endpoint);
        std::string offered = channel::encode2(invite);
        begin(s, std::move(listener->fd), invite, Side::host, offered);
        return offered;
    }
    if (text.starts_with("JOIN ")) {
        // Checked on the whole text before it is cut and trimmed, so the parser only gets valid
        // UTF-8.
        if (!qv::utf8::valid(text)) return "INVALID";
        std::string_view argument = qv::utf8::trim(text.substr(5));
        if (argument.starts_with("QV3-")) return "INVALID";
        auto invite = channel::parse_join(argument);
        if (!invite) return "INVALID";
        begin(s, qv::Fd(), *invite, Side::joiner, "");
        return "CONNECTING";
    }
    return "INVALID";
}

}  // namespace

std::string command(std::string_view text) {
    std::shared_ptr<Panel> link = panel();
    // Declared outside the if so that the Link stays locked until dispatch() has returned. Coming
    // after link and before s, it is released after the state and before the pointer that keeps
    // its mutex alive.
    std::unique_lock<std::mutex> link_lock;
    if (link) {
        link_lock = link->lock();
        // While a phone is paired the peer link is refused every command but STOP.
        if (text != "STOP" && link->phone_paired()) return "BUSY";
    }
    auto s = state();
    // Done first, so that the command is judged by the state as it stands now and not by something
    // already out of date.
    expire(*s, peer::now());
    return dispatch(*s, text);
}

void leave() {
    {
        // The inner block releases the state before the sleep below; held through it, the lock
        // would keep the session loop from seeing the end and saying goodbye.
        auto s = state();
        if (!s->connected || s->protocol != kProtocol2) return;
        reset(*s, tr(kEndedText), codes::kEnded);
    }
    // The session loop notices within one round (at most 120 ms) and says goodbye.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

std::string reconnecting_text(qv::Duration left) {
    // Rounded up, so 4.2 seconds left read "5 s". A time already past gives 0 instead of a
    // negative number.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return tr(kReconnectingText) + std::to_string(seconds < 0 ? 0 : seconds) + " s";
}

View view() {
    auto s = state();
    expire(*s, peer::now());
    View v;
    v.invite = s->invite;
    // The transfer to tell of: one under way, or how the last one ended.
    std::optional<files::Progress> shown;
    // The transfer is copied out under the files mutex, so the texts below are made from the copy
    // without holding it.
    if (s->files) {
        std::lock_guard lock(s->files->mutex);
        shown = shown_transfer(*s->files, peer::now());
    }
    if (shown) v.files = transfer_field(*shown);
    v.session = session_field(*s, peer::now());
    // The first test that holds decides status and code, so their order is the priority: a lost
    // link hides the desktop session, a moving file hides an old result, and a result hides a file
    // that has ended. The files and session fields are filled in whichever wins.
    if (s->reconnect_until) {
        v.status = reconnecting_text(*s->reconnect_until - peer::now());
        v.code = codes::kReconnecting;
    } else if (s->screen) {
        v.status = desktop_status(*s);
        v.code = s->screen->code();
    } else if (s->pending) {
        v.status = tr(kWaitingText);
        v.code = codes::kWaiting;
    } else if (shown && !shown->ended()) {
        v.status = transfer_text(*shown);
        v.code = codes::kFileMoving;
    } else if (s->result) {
        // The result is kept as the callers of RESULT read it; the sentence of our own is shown
        // in the person's language.
        v.status = *s->result == kUnsupportedText ? tr(kUnsupportedText) : *s->result;
        v.code = codes::kResult;
    } else if (shown) {
        v.status = transfer_text(*shown);
        v.code = codes::kFileEnded;
    } else if (!s->status.empty()) {
        v.status = s->status;
        v.code = s->code;
    } else {
        v.status = tr(kReadyText);
        v.code = codes::kReady;
    }
    return v;
}

}  // namespace qv::peer
