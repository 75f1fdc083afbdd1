#include "core/src/main/launch.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "common/net.h"
#include "core/src/bridge/acceptor.h"
#include "core/src/main/front_end.h"
#include "core/src/peer/command.h"
#include "core/src/peer/local.h"

namespace qv::launch {
namespace {

using namespace std::chrono_literals;

void fail(const std::error_code& ec) {
    std::string text = std::string(kStartupFailure) + "\n" + ec.message() + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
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
    if (!pc) return fail(pc.error());
    auto phone = qv::net::listen_tcp({loopback, bridge::kPhonePort}, qv::net::Reuse::yes);
    if (!phone) return fail(phone.error());

    auto path = peer::serve_local(link);
    if (!path) return fail(path.error());
    peer::Guard guard(std::move(*path));

    qv::Fd listeners[] = {std::move(*pc), std::move(*phone)};
    for (auto& l : listeners) {
        auto addr = qv::net::local_address(l.get());
        if (!addr) return fail(addr.error());
        auto started = bridge::start_port(std::move(l), addr->port, link);
        if (!started) return fail(started.error());
    }
    std::thread(expiry, link).detach();

    auto result = front_end::run(STDIN_FILENO, STDOUT_FILENO, *link,
                                 codes ? front_end::Fields::with_code : front_end::Fields::three);
    peer::leave();
    if (!result) {
        guard.remove();  // the session file goes before the failure is told
        fail(result.error());
    }
}

}  // namespace qv::launch
