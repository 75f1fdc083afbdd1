#include "core/src/bridge/acceptor.h"

#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/accept.h"
#include "common/clock.h"
#include "common/net.h"
#include "core/src/bridge/http.h"

namespace qv::bridge {
namespace {

constexpr uint64_t kListenerId = 0;
constexpr int kEventBurst = 256;
constexpr int kAcceptBurst = 256;
// Descriptors kept apart from waiting connections: the other port, the local control socket,
// peer sessions, helper pipes.
constexpr size_t kOtherFds = 256;

size_t descriptor_limit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 16;
    return static_cast<size_t>(rl.rlim_cur);
}

// A connection with bytes to read, and the instant it was accepted (its limits count from there).
struct Ready {
    qv::Fd fd;
    qv::Instant accepted;
};

class Port {
  public:
    Port(qv::Fd listener, qv::Fd epoll, uint16_t port, std::shared_ptr<Shared> link)
        : listener_(std::move(listener)),
          epoll_(std::move(epoll)),
          port_(port),
          link_(std::move(link)),
          bound_(waiting_bound(descriptor_limit())) {}

    // The accepting thread.
    void accept_loop() {
        epoll_event events[kEventBurst];
        for (;;) {
            int n = ::epoll_wait(epoll_.get(), events, kEventBurst, wait_ms(qv::now()));
            if (n < 0 && errno != EINTR) n = 0;  // nothing to do until the next round
            qv::Instant now = qv::now();
            bool listener_ready = false;
            // Connections with bytes go first, so a burst of newcomers never pushes them out.
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kListenerId) {
                    listener_ready = true;
                } else {
                    hand_over(events[i].data.u64);
                }
            }
            expire(now);
            if (listener_ready) accept_some(now);
        }
    }

    // One worker: serves the ready connections one after the other.
    void worker() {
        for (;;) {
            Ready r;
            {
                std::unique_lock lock(mu_);
                ready_cv_.wait(lock, [&] { return !ready_.empty(); });
                r = std::move(ready_.front());
                ready_.pop_front();
            }
            (void)serve(std::move(r.fd), port_, *link_, r.accepted + kRequestTime);
        }
    }

  private:
    struct Waiting {
        qv::Fd fd;
        qv::Instant accepted;
    };

    // Until the oldest waiting connection has had its one wait; forever when none waits.
    int wait_ms(qv::Instant now) {
        while (!order_.empty() && !waiting_.count(order_.front().first)) order_.pop_front();
        if (order_.empty()) return -1;
        qv::Instant due = order_.front().second + kWaitLimit;
        if (due <= now) return 0;
        return static_cast<int>(qv::elapsed_ms(now, due)) + 1;
    }

    void hand_over(uint64_t id) {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
        Ready r{std::move(it->second.fd), it->second.accepted};
        waiting_.erase(it);
        {
            std::lock_guard lock(mu_);
            ready_.push_back(std::move(r));
        }
        ready_cv_.notify_one();
    }

    // A connection that sent nothing within its one wait is closed without an answer, as serve's
    // first read would have done.
    void expire(qv::Instant now) {
        while (!order_.empty()) {
            auto [id, accepted] = order_.front();
            auto it = waiting_.find(id);
            if (it != waiting_.end() && now - accepted < kWaitLimit) break;
            if (it != waiting_.end()) waiting_.erase(it);  // closing it leaves the epoll set
            order_.pop_front();
        }
    }

    // Closes the connection that has waited longest; false when none waits.
    bool evict_oldest() {
        while (!order_.empty()) {
            uint64_t id = order_.front().first;
            order_.pop_front();
            if (waiting_.erase(id)) return true;
        }
        return false;
    }

    size_t queued() {
        std::lock_guard lock(mu_);
        return ready_.size();
    }

    void accept_some(qv::Instant now) {
        for (int i = 0; i < kAcceptBurst; ++i) {
            bool full = false;
            qv::Fd fd = acceptor_.accept(listener_.get(), &full);
            if (!fd.valid()) {
                if (full) continue;  // the connection that found no descriptor was closed
                return;              // nothing more waits
            }
            if (waiting_.size() + queued() >= bound_ && !evict_oldest()) continue;
            uint64_t id = next_id_++;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = id;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) continue;
            waiting_.emplace(id, Waiting{std::move(fd), now});
            order_.emplace_back(id, now);
        }
    }

    qv::Fd listener_, epoll_;
    const uint16_t port_;
    const std::shared_ptr<Shared> link_;
    const size_t bound_;
    qv::net::Acceptor acceptor_;

    // The accepting thread's own: connections without bytes yet, by id, and their accept order.
    std::unordered_map<uint64_t, Waiting> waiting_;
    std::deque<std::pair<uint64_t, qv::Instant>> order_;
    uint64_t next_id_ = kListenerId + 1;

    // Connections with bytes, for the workers.
    std::mutex mu_;
    std::condition_variable ready_cv_;
    std::deque<Ready> ready_;
};

}  // namespace

size_t waiting_bound(size_t limit) {
    // Two ports share what is left after the rest of the process.
    size_t share = limit > kOtherFds ? (limit - kOtherFds) / 2 : 0;
    return std::max<size_t>(share, 16);
}

qv::Result<void> start_port(qv::Fd listener, uint16_t port, std::shared_ptr<Shared> link) {
    QV_TRY(qv::net::set_blocking(listener.get(), qv::net::Blocking::no));
    qv::Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.valid()) return qv::last_error();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerId;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &ev) != 0) return qv::last_error();
    // Shared by its threads, which never end.
    auto p = std::make_shared<Port>(std::move(listener), std::move(epoll), port, std::move(link));
    std::thread([p] { p->accept_loop(); }).detach();
    for (int i = 0; i < kWorkers; ++i) std::thread([p] { p->worker(); }).detach();
    return {};
}

}  // namespace qv::bridge
