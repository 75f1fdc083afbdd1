// The relay's metrics: Prometheus text of its Stats, served over plain HTTP (GET /metrics) by a
// small endpoint inside the event loop. Rendering is pure; the endpoint is owned by the event
// loop and used from its thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "common/result.h"
#include "relay/address.h"
#include "relay/session_log.h"

namespace relay {

// The Prometheus text exposition of `stats`.
std::string render_metrics(const Stats& stats);

class MetricsEndpoint {
  public:
    // Binds `address` and registers its listener in `epoll` as `tag`, each of its connections
    // as `tag + 1 + slot`. The epoll set must outlive the endpoint.
    static qv::Result<std::unique_ptr<MetricsEndpoint>> create(const SocketAddress& address,
                                                               int epoll, uint64_t tag);

    SocketAddress address() const { return bound_; }
    bool owns(uint64_t id) const { return id >= tag_ && id <= tag_ + kMaxClients; }
    // An event for `id` (owns(id)): accepts, reads a request, answers with `body()` for
    // GET /metrics and 404 otherwise, closes.
    void on_event(uint64_t id, qv::Instant now, const std::function<std::string()>& body);
    // Closes connections that have been open longer than two seconds.
    void expire(qv::Instant now);

    // Clients served at once; a newcomer takes the place of the oldest that has not yet sent
    // a whole request, and waits in the listener's queue while every client is being answered.
    static constexpr size_t kMaxClients = 4;

  private:
    struct Client {
        qv::Fd fd;
        qv::Instant since{};
        uint64_t serial = 0;  // accepting order
        std::string in, out;
    };
    MetricsEndpoint() = default;
    std::optional<size_t> slot_for_newcomer() const;
    void accept_some(qv::Instant now, const std::function<std::string()>& body);
    void on_client(Client& c, uint64_t id, const std::function<std::string()>& body);
    bool write_out(Client& c, uint64_t id);
    void listen_again(bool on);

    qv::Fd listener_;
    int epoll_ = -1;
    uint64_t tag_ = 0;
    bool listening_ = true;
    uint64_t next_serial_ = 1;
    SocketAddress bound_;
    std::vector<Client> clients_ = std::vector<Client>(kMaxClients);
};

}  // namespace relay
