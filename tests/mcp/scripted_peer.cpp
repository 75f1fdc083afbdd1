// The customer's computer of a peer session, played by the test: offers a direct invite on
// loopback, accepts one session and answers each request the way a customer's computer would
// after its user decided (CHECK "MAC 1", SUMMARY refused, POWER a battery level, PRINT started).
// Standard output, one line each: the invite text, "CONNECTED", "ASKED <word>" per request,
// "CLOSED" when the other side ends the session. Stops by itself after 60 seconds.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/net.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/invite.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string answer(const std::string& word) {
    if (word == "CHECK") return "MAC 1";
    if (word == "SUMMARY") return "DENIED";
    if (word == "POWER") return "BATTERY 87";
    if (word == "PRINT") return "PRINT_STARTED";
    return "UNAVAILABLE";
}

}  // namespace

using namespace qv;

int main() {
    const auto end = Clock::now() + 60s;
    auto listener = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::no);
    if (!listener) return 1;
    auto address = qv::net::local_address(listener->get());
    if (!address) return 1;
    const channel::Invite invite = channel::Invite::fresh_direct(*address);
    say(channel::Invite::encode(invite));

    pollfd p{listener->get(), POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return 1;
    qv::Fd stream(::accept(listener->get(), nullptr, nullptr));
    if (!stream.valid()) return 1;
    auto ch = channel::Channel::start(std::move(stream), channel::Role::responder, invite.key,
                                      channel::kPeerPrologue);
    if (!ch) return 1;
    say("CONNECTED");

    auto last_ping = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() - last_ping >= 1s) {
            if (!ch->send("PING")) break;
            last_ping = Clock::now();
        }
        auto ready = ch->readable(100ms);
        if (!ready) break;
        if (!*ready) continue;
        auto message = ch->recv();
        if (!message) break;
        if (*message == "PING") continue;
        if (message->starts_with("Q ")) {
            const std::string word = message->substr(2);
            say("ASKED " + word);
            if (!ch->send("R " + answer(word))) break;
        } else {
            say("GOT " + *message);
        }
    }
    say("CLOSED");
    return 0;
}
