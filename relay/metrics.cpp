/*
 * Turns a Stats snapshot into Prometheus text and serves it to scrapers over a small nonblocking
 * HTTP endpoint. The owner's event loop passes events to on_event: the listener's id leads to
 * accept_some, a client's id to on_client, which gathers the request, builds the whole answer in
 * `out` and lets write_out send it. An empty `out` means a client is still asking, a filled one
 * that it is being answered. Assigning Client{} closes a connection and frees its slot. The
 * endpoint sets no timer, so expire has to be called regularly.
 */
#include "relay/metrics.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "relay/version.h"

namespace relay {
namespace {

// Counted from accepting, not from the last byte, so a client that trickles data gains no time.
constexpr qv::Duration kClientLimit = qv::seconds(2);
constexpr size_t kMaxRequest = 8192;

// Goes once before the samples of a family; `name` carries no labels here, while sample takes the
// name with its labels.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Overloaded for uint64_t and double. An argument of another arithmetic type, such as unsigned
// int, converts equally well to both and does not compile, so give it the exact type.
void sample(std::string& out, const std::string& name, uint64_t value) {
    out += name + " " + std::to_string(value) + "\n";
}

// The shortest text that reads back as `value`, whole numbers without an exponent (times since
// the epoch keep every digit).
std::string decimal(double value) {
    // Below 1e15 the digits are written out, so 1700000000.25 stays as it is; from there on an
    // exponent is allowed, which keeps huge values short.
    char text[64];
    auto format = std::abs(value) < 1e15 ? std::chars_format::fixed : std::chars_format::general;
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, format);
    if (ec != std::errc()) return "NaN";
    return std::string(text, end);
}

void sample(std::string& out, const std::string& name, double value) {
    out += name + " " + decimal(value) + "\n";
}

// Prometheus buckets are cumulative and nothing is added up here: counts[i] must already include
// every observation at or below bounds[i]. The +Inf bucket and _count must agree, so both come
// from h.count.
void histogram(std::string& out, const char* name, const char* help, const Histogram& h) {
    family(out, name, "histogram", help);
    for (size_t i = 0; i < h.bounds.size(); ++i) {
        sample(out, std::string(name) + "_bucket{le=\"" + decimal(h.bounds[i]) + "\"}",
               h.counts[i]);
    }
    sample(out, std::string(name) + "_bucket{le=\"+Inf\"}", h.count);
    sample(out, std::string(name) + "_sum", h.sum);
    sample(out, std::string(name) + "_count", h.count);
}

}  // namespace

std::string render_metrics(const Stats& s) {
    std::string out;
    family(out, "qv_relay_rooms_waiting", "gauge", "Rooms whose host waits for its joiner.");
    sample(out, "qv_relay_rooms_waiting", s.rooms_waiting);
    family(out, "qv_relay_pairs_active", "gauge", "Pairs passing bytes now.");
    sample(out, "qv_relay_pairs_active", s.pairs_active);
    family(out, "qv_relay_connections", "gauge", "Open connections by phase.");
    // Phase 0 is not reported, unlike the first refusal and the first end in the loops below,
    // which start at 0.
    for (size_t p = 1; p < kPhases; ++p) {
        sample(out,
               std::string("qv_relay_connections{phase=\"") + phase_text(static_cast<Phase>(p)) +
                   "\"}",
               s.connections[p]);
    }
    family(out, "qv_relay_max_connections", "gauge", "Connections admitted at once.");
    sample(out, "qv_relay_max_connections", s.max_connections);
    family(out, "qv_relay_connections_accepted_total", "counter", "Connections accepted.");
    sample(out, "qv_relay_connections_accepted_total", s.accepted);
    family(out, "qv_relay_bytes_total", "counter", "Bytes delivered, by direction.");
    sample(out, "qv_relay_bytes_total{direction=\"host_to_joiner\"}", s.host_to_joiner);
    sample(out, "qv_relay_bytes_total{direction=\"joiner_to_host\"}", s.joiner_to_host);
    family(out, "qv_relay_refusals_total", "counter",
           "Connections closed before pairing, by reason.");
    for (size_t r = 0; r < kRefusals; ++r) {
        sample(out,
               std::string("qv_relay_refusals_total{reason=\"") +
                   refusal_text(static_cast<Refusal>(r)) + "\"}",
               s.refusals[r]);
    }
    family(out, "qv_relay_sessions_started_total", "counter", "Pairs made.");
    sample(out, "qv_relay_sessions_started_total", s.sessions_started);
    family(out, "qv_relay_session_ends_total", "counter", "Pairs ended, by reason.");
    for (size_t e = 0; e < kEnds; ++e) {
        sample(out,
               std::string("qv_relay_session_ends_total{reason=\"") +
                   end_text(static_cast<End>(e)) + "\"}",
               s.ends[e]);
    }
    family(out, "qv_relay_rooms_expired_total", "counter",
           "Waiting hosts closed at the room time-out.");
    sample(out, "qv_relay_rooms_expired_total", s.rooms_expired);
    family(out, "qv_relay_waiting_hosts_left_total", "counter",
           "Waiting hosts that left before their joiner came.");
    sample(out, "qv_relay_waiting_hosts_left_total", s.waiting_hosts_left);
    family(out, "qv_relay_health_checks_total", "counter",
           "Connections of a trusted front end that ended without a hello (health checks).");
    sample(out, "qv_relay_health_checks_total", s.health_checks);
    family(out, "qv_relay_log_lines_dropped_total", "counter",
           "Operator's lines lost because standard error did not take them.");
    sample(out, "qv_relay_log_lines_dropped_total", s.log_lines_dropped);
    family(out, "qv_relay_log_lines_suppressed_total", "counter",
           "Repeated refusal lines left out by the rate limit.");
    sample(out, "qv_relay_log_lines_suppressed_total", s.log_lines_suppressed);
    family(out, "qv_relay_draining", "gauge", "1 while the relay drains before stopping.");
    // The braces make a uint64_t, since a plain unsigned value would be ambiguous between the two
    // sample overloads.
    sample(out, "qv_relay_draining", uint64_t{s.draining ? 1u : 0u});
    histogram(out, "qv_relay_time_to_meet_seconds",
              "From a host's registration to its joiner's arrival.", s.time_to_meet);
    histogram(out, "qv_relay_session_duration_seconds", "From pairing to the pair's end.",
              s.session_seconds);
    family(out, "qv_relay_build_info", "gauge", "The relay's version; always 1.");
    // The version travels in the label and the value is constant. It is written unescaped, so it
    // must hold no quote, backslash or newline.
    out += std::string("qv_relay_build_info{version=\"") + kVersion + "\"} 1\n";
    // Without process figures these families are left out altogether instead of being shown as
    // zero.
    if (const auto& p = s.process) {
        family(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent.");
        sample(out, "process_cpu_seconds_total", p->cpu_seconds);
        family(out, "process_start_time_seconds", "gauge",
               "Start time of the process since the epoch, in seconds.");
        sample(out, "process_start_time_seconds", p->start_time);
        family(out, "process_resident_memory_bytes", "gauge", "Resident memory size.");
        sample(out, "process_resident_memory_bytes", p->resident_bytes);
        family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size.");
        sample(out, "process_virtual_memory_bytes", p->virtual_bytes);
        family(out, "process_open_fds", "gauge", "Open file descriptors.");
        sample(out, "process_open_fds", p->open_fds);
        family(out, "process_max_fds", "gauge", "The open-file limit.");
        sample(out, "process_max_fds", p->max_fds);
    }
    return out;
}

qv::Result<std::unique_ptr<MetricsEndpoint>> MetricsEndpoint::create(const SocketAddress& address,
                                                                     int epoll, uint64_t tag) {
    // std::make_unique cannot reach the private constructor.
    std::unique_ptr<MetricsEndpoint> m(new MetricsEndpoint());
    auto l = listen_on(address, 16);
    if (!l) return l.error();
    m->listener_ = std::move(*l);
    auto bound = bound_address(m->listener_.get());
    if (!bound) return bound.error();
    m->bound_ = *bound;
    m->epoll_ = epoll;
    m->tag_ = tag;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    // Registration comes last, so an earlier failure leaves nothing in the epoll set. It matches
    // the initial listening_ = true, and it is level-triggered: connections left in the queue are
    // reported again.
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, m->listener_.get(), &ev) != 0) return qv::last_error();
    return m;
}

// Switches the listener's readiness reports without removing it from the set. Being
// level-triggered, it would otherwise wake the loop again and again for a connection no slot can
// take; once on again, it reports those that queued up meanwhile.
void MetricsEndpoint::listen_again(bool on) {
    if (listening_ == on) return;
    epoll_event ev{};
    ev.events = on ? uint32_t{EPOLLIN} : 0u;
    ev.data.u64 = tag_;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_.get(), &ev);
    listening_ = on;
}

// A free slot, else the one whose client has waited longest without a whole request: clients
// that connect and say nothing cannot keep a scraper out. Nothing when every client is being
// answered.
std::optional<size_t> MetricsEndpoint::slot_for_newcomer() const {
    std::optional<size_t> oldest;
    for (size_t slot = 0; slot < clients_.size(); ++slot) {
        const Client& c = clients_[slot];
        if (!c.fd.valid()) return slot;
        // With serials 5, 6, 7 and 8 in the slots and only 5 being answered, the client with
        // serial 6 gives way. One being answered is never displaced.
        if (c.out.empty() && (!oldest || c.serial < clients_[*oldest].serial)) oldest = slot;
    }
    return oldest;
}

void MetricsEndpoint::accept_some(qv::Instant now, const std::function<std::string()>& body) {
    for (;;) {
        // The slot is chosen before accepting, so no connection is taken without a place for it. A
        // client already in the slot loses it only once accept4 has succeeded.
        auto slot = slot_for_newcomer();
        if (!slot) break;
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        Client& c = clients_[*slot];
        // Closes a displaced client, which also ends its epoll registration, and clears its
        // buffers so that the newcomer does not inherit half a request.
        c = Client{};
        c.fd.reset(fd);
        c.since = now;
        c.serial = next_serial_++;
        // With tag 100, slot 2 gets id 103, and on_event computes 103 - 100 - 1 = 2 to find it
        // again.
        uint64_t id = tag_ + 1 + *slot;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            c = Client{};
            continue;
        }
        // A scraper's request has usually arrived with its connection: answered at once.
        on_client(c, id, body);
    }
    // Every client is being answered: the rest wait in the listener's queue until one is done.
    listen_again(false);
}

void MetricsEndpoint::on_event(uint64_t id, qv::Instant now,
                               const std::function<std::string()>& body) {
    if (id == tag_) return accept_some(now, body);
    // Requires owns(id), as the index is not checked. Ids belong to slots, not connections: a late
    // event may find the slot empty and is dropped, or reach its next holder, whose nonblocking
    // calls then simply find nothing to do.
    Client& c = clients_[id - tag_ - 1];
    if (!c.fd.valid()) return;
    on_client(c, id, body);
    if (!c.fd.valid()) listen_again(true);
}

void MetricsEndpoint::on_client(Client& c, uint64_t id, const std::function<std::string()>& body) {
    // The request has been answered already; this event only means that more of the answer can go
    // out.
    if (!c.out.empty()) {
        if (!write_out(c, id)) c = Client{};
        return;
    }
    char buf[2048];
    for (;;) {
        ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            // Checked after each read, so `in` can pass the limit by at most one buffer before the
            // client is dropped.
            if (c.in.size() > kMaxRequest) {
                c = Client{};
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // All that has arrived is read, so the head can be examined. End of stream and other
        // errors fall through to the close.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        c = Client{};  // gone before it asked
        return;
    }
    // The search covers everything gathered so far, so a blank line split over two reads is found.
    // Bare line feeds are accepted too.
    if (c.in.find("\r\n\r\n") == std::string::npos && c.in.find("\n\n") == std::string::npos) {
        return;  // the request head is not complete yet
    }
    std::string first = c.in.substr(0, c.in.find_first_of("\r\n"));
    // The space or "?" after the path keeps "/metricsfoo" out; other methods, HEAD included, get
    // the 404.
    bool ok = first.rfind("GET /metrics ", 0) == 0 || first.rfind("GET /metrics?", 0) == 0;
    // The text is rendered only for a matching request, at the moment its head is complete.
    std::string text = ok ? body() : "not found\n";
    c.out = std::string(ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
            "Content-Type: " + (ok ? "text/plain; version=0.0.4" : "text/plain") +
            "\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
            text;
    // Sends at once and waits for writability only when the socket takes no more; false means
    // finished or failed, and either way the slot is freed.
    if (!write_out(c, id)) c = Client{};
}

// Sends what it can; true while more waits (registered for writing), false once all is sent
// or the client is gone.
bool MetricsEndpoint::write_out(Client& c, uint64_t id) {
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            epoll_event ev{};
            // Replaces EPOLLIN, so further input from this client no longer wakes the loop.
            ev.events = EPOLLOUT;
            ev.data.u64 = id;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd.get(), &ev);
            return true;
        }
        return false;
    }
    ::shutdown(c.fd.get(), SHUT_WR);
    return false;
}

void MetricsEndpoint::expire(qv::Instant now) {
    bool freed = false;
    for (Client& c : clients_) {
        // The limit covers sending as well as asking, so a client that does not read its answer
        // cannot hold a slot for good.
        if (c.fd.valid() && now - c.since > kClientLimit) {
            c = Client{};
            freed = true;
        }
    }
    // accept_some may have switched the listener off because all slots were being answered; a
    // freed slot must switch it on again.
    if (freed) listen_again(true);
}

}  // namespace relay
