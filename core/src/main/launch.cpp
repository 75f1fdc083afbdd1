#include "core/src/main/launch.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "common/net.h"
#include "common/status_codes.h"
#include "core/src/bridge/acceptor.h"
#include "core/src/main/front_end.h"
#include "core/src/peer/command.h"
#include "core/src/peer/local.h"

namespace qv::launch {
namespace {

using namespace std::chrono_literals;

// `codes`: the front-end reads state words, and is told the reason's word on standard output.
void fail(const std::error_code& ec, bool codes) {
    std::string text = std::string(tr(kStartupFailure)) + "\n" + ec.message() + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (!codes) return;
    const std::string line =
        std::string(codes::kStartFailed) + " " + std::string(codes::start_failure_word(ec)) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void expiry(std::shared_ptr<bridge::Shared> link) {
    for (;;) {
        std::this_thread::sleep_for(250ms);
        std::lock_guard lock(link->mutex);
        link->link.expire(qv::now());
    }
}

}  // namespace

void run(bool codes) {
    auto link = std::make_shared<bridge::Shared>(qv::now());
    const uint32_t loopback = 0x7f000001;

    auto pc = qv::net::listen_tcp({loopback, bridge::kPcPort}, qv::net::Reuse::yes);
    if (!pc) return fail(pc.error(), codes);
    auto phone = qv::net::listen_tcp({loopback, bridge::kPhonePort}, qv::net::Reuse::yes);
    if (!phone) return fail(phone.error(), codes);

    auto path = peer::serve_local(link);
    if (!path) return fail(path.error(), codes);
    peer::Guard guard(std::move(*path));

    qv::Fd listeners[] = {std::move(*pc), std::move(*phone)};
    for (auto& l : listeners) {
        auto addr = qv::net::local_address(l.get());
        if (!addr) return fail(addr.error(), codes);
        auto started = bridge::start_port(std::move(l), addr->port, link);
        if (!started) return fail(started.error(), codes);
    }
    std::thread(expiry, link).detach();

    auto result = front_end::run(STDIN_FILENO, STDOUT_FILENO, *link,
                                 codes ? front_end::Fields::with_code : front_end::Fields::three);
    peer::leave();
    if (!result) {
        guard.remove();               // the session file goes before the failure is told
        fail(result.error(), false);  // not a start-up failure: nothing to tell the front-end
    }
}

}  // namespace qv::launch
