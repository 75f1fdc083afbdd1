#include "core/src/main/launch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "common/net.h"
#include "core/src/bridge/http.h"
#include "core/src/main/front_end.h"
#include "core/src/peer/local.h"

namespace qv::launch {
namespace {

using namespace std::chrono_literals;

struct Listener {
    explicit Listener(qv::Fd f) : fd(std::move(f)) {}
    qv::Fd fd;
};

void fail(const std::error_code& ec) {
    std::string text = std::string(kStartupFailure) + "\n" + ec.message() + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void worker(std::shared_ptr<Listener> listener, std::shared_ptr<bridge::Shared> link,
            uint16_t port) {
    for (;;) {
        int fd = ::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        (void)bridge::serve(qv::Fd(fd), port, *link);
    }
}

void expiry(std::shared_ptr<bridge::Shared> link) {
    for (;;) {
        std::this_thread::sleep_for(250ms);
        std::lock_guard lock(link->mutex);
        link->link.expire(qv::now());
    }
}

}  // namespace

void run() {
    auto link = std::make_shared<bridge::Shared>(qv::now());
    const uint32_t loopback = 0x7f000001;

    auto pc = qv::net::listen_tcp({loopback, bridge::kPcPort}, qv::net::Reuse::yes);
    if (!pc) return fail(pc.error());
    auto phone = qv::net::listen_tcp({loopback, bridge::kPhonePort}, qv::net::Reuse::yes);
    if (!phone) return fail(phone.error());

    auto path = peer::serve_local(link);
    if (!path) return fail(path.error());
    peer::Guard guard(std::move(*path));

    std::shared_ptr<Listener> listeners[] = {std::make_shared<Listener>(std::move(*pc)),
                                             std::make_shared<Listener>(std::move(*phone))};
    for (auto& l : listeners) {
        auto addr = qv::net::local_address(l->fd.get());
        if (!addr) return fail(addr.error());
        for (int i = 0; i < 4; ++i) std::thread(worker, l, link, addr->port).detach();
    }
    std::thread(expiry, link).detach();

    auto result = front_end::run(STDIN_FILENO, STDOUT_FILENO, *link);
    if (!result) {
        guard.remove();  // the session file goes before the failure is told
        fail(result.error());
    }
}

}  // namespace qv::launch
