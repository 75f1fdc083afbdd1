#include "core/src/bridge/acceptor.h"

#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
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

// A connection with its whole head read (and whatever followed it in the same reads), and the
// instant it was accepted (its limits count from there).
struct Ready {
    qv::Fd fd;
    qv::Instant accepted;
    std::string read;
};

// Bytes a connection may send before its head must be complete: the largest head and its end.
constexpr size_t kHeadRead = kMaxHead + 4;

bool head_complete(std::string_view bytes) {
    return bytes.find("\r\n\r\n") != std::string_view::npos;
}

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
                    on_bytes(events[i].data.u64, now);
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
            (void)serve(std::move(r.fd), port_, *link_, r.accepted + kRequestTime,
                        std::move(r.read));
        }
    }

  private:
    struct Waiting {
        qv::Fd fd;
        qv::Instant accepted;
        qv::Instant due;   // closed then: its one wait is over, or its whole request time
        std::string read;  // the head so far
    };

    static qv::Instant due_after(qv::Instant accepted, qv::Instant last_bytes) {
        return std::min(last_bytes + kWaitLimit, accepted + kRequestTime);
    }

    // Until the first waiting connection is due; forever when none waits.
    int wait_ms(qv::Instant now) {
        if (dues_.empty()) return -1;
        qv::Instant due = dues_.begin()->first;
        if (due <= now) return 0;
        return static_cast<int>(qv::elapsed_ms(now, due)) + 1;
    }

    void forget(std::unordered_map<uint64_t, Waiting>::iterator it) {
        dues_.erase({it->second.due, it->first});
        waiting_.erase(it);  // closing it leaves the epoll set
    }

    // Reads what arrived. A connection whose head is complete goes to a worker; one that ended,
    // failed or sent more than a head without its end is closed without an answer (as serve would
    // have done); any other waits for more, within its limits.
    void on_bytes(uint64_t id, qv::Instant now) {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        Waiting& w = it->second;
        char buf[4096];
        bool more = false;
        for (;;) {
            ssize_t n = ::recv(w.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                size_t old = w.read.size();
                w.read.append(buf, static_cast<size_t>(n));
                // Only the bytes around the newest ones can complete the head.
                std::string_view tail(w.read);
                tail.remove_prefix(old >= 3 ? old - 3 : 0);
                if (head_complete(tail)) return hand_over(it);
                if (w.read.size() >= kHeadRead) return forget(it);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            more = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        if (!more) return forget(it);  // ended or failed before the head was complete
        dues_.erase({w.due, id});
        w.due = due_after(w.accepted, now);
        dues_.emplace(w.due, id);
    }

    void hand_over(std::unordered_map<uint64_t, Waiting>::iterator it) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
        Ready r{std::move(it->second.fd), it->second.accepted, std::move(it->second.read)};
        dues_.erase({it->second.due, it->first});
        waiting_.erase(it);
        {
            std::lock_guard lock(mu_);
            ready_.push_back(std::move(r));
        }
        ready_cv_.notify_one();
    }

    // A connection that sent nothing within one wait, or no whole head within the request time,
    // is closed without an answer, as serve's reads would have done.
    void expire(qv::Instant now) {
        while (!dues_.empty() && dues_.begin()->first <= now) {
            uint64_t id = dues_.begin()->second;
            dues_.erase(dues_.begin());
            waiting_.erase(id);
        }
    }

    // Closes the connection that is due first; false when none waits.
    bool evict_oldest() {
        if (dues_.empty()) return false;
        uint64_t id = dues_.begin()->second;
        dues_.erase(dues_.begin());
        waiting_.erase(id);
        return true;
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
            qv::Instant due = due_after(now, now);
            waiting_.emplace(id, Waiting{std::move(fd), now, due, {}});
            dues_.emplace(due, id);
        }
    }

    qv::Fd listener_, epoll_;
    const uint16_t port_;
    const std::shared_ptr<Shared> link_;
    const size_t bound_;
    qv::net::Acceptor acceptor_;

    // The accepting thread's own: connections without a whole head yet, by id, and by when each
    // is due to be closed.
    std::unordered_map<uint64_t, Waiting> waiting_;
    std::set<std::pair<qv::Instant, uint64_t>> dues_;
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
