#include "core/src/bridge/http.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/net.h"
#include "common/number.h"
#include "common/utf8.h"
#include "core/src/bridge/pages.h"
#include "core/src/bridge/peer_user.h"

namespace qv::bridge {
namespace {

constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src blob:; media-src blob:; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// The 8192-byte buffered reader over a TimedRead; head and body come through the same buffer.
class Buffered : public LineSource {
  public:
    Buffered(TimedRead& in, std::string read) : in_(in), read_(std::move(read)) {}

    qv::Result<std::string> line(size_t limit) override {
        std::string out;
        while (out.size() < limit) {
            if (pos_ == len_) {
                auto n = fill();
                if (!n) return n.error();
                if (*n == 0) break;
            }
            size_t want = std::min(len_ - pos_, limit - out.size());
            const char* start = reinterpret_cast<const char*>(buf_) + pos_;
            const void* lf = std::memchr(start, '\n', want);
            size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : want;
            out.append(start, take);
            pos_ += take;
            if (lf) break;
        }
        return out;
    }

    qv::Result<void> read_exact(std::string& out, size_t n) {
        out.resize(n);
        size_t done = std::min(n, len_ - pos_);
        std::memcpy(out.data(), buf_ + pos_, done);
        pos_ += done;
        size_t early = std::min(n - done, read_.size() - read_pos_);
        std::memcpy(out.data() + done, read_.data() + read_pos_, early);
        read_pos_ += early;
        done += early;
        while (done < n) {
            auto got = in_.read(std::as_writable_bytes(std::span(out.data() + done, n - done)));
            if (!got) return got.error();
            if (*got == 0) return qv::errc::unexpected_eof;
            done += *got;
        }
        return {};
    }

  private:
    // Refills the buffer, first from the bytes read before, then from the stream.
    qv::Result<size_t> fill() {
        size_t n;
        if (read_pos_ < read_.size()) {
            n = std::min(read_.size() - read_pos_, sizeof buf_);
            std::memcpy(buf_, read_.data() + read_pos_, n);
            read_pos_ += n;
        } else {
            auto got = in_.read(std::span<std::byte>(buf_, sizeof buf_));
            if (!got) return got.error();
            n = *got;
        }
        pos_ = 0;
        len_ = n;
        return n;
    }

    TimedRead& in_;
    std::string read_;
    size_t read_pos_ = 0;
    std::byte buf_[kMaxHead];
    size_t pos_ = 0, len_ = 0;
};

std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
    if (line.ends_with("\n")) return line.substr(0, line.size() - 1);
    return line;
}

std::string expected_host(const Head& head, uint16_t port) {
    if (port == kPhonePort) {
        auto it = head.headers.find("host");
        if (it != head.headers.end() && it->second == kEmulatorHost) return it->second;
    }
    return "127.0.0.1:" + std::to_string(port);
}

const std::string* header(const Head& head, const char* name) {
    auto it = head.headers.find(name);
    return it == head.headers.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<Reply> localhost_hint(const Head& head, uint16_t port) {
    const std::string* host = header(head, "host");
    if (head.method != "GET" || !host || *host != "localhost:" + std::to_string(port))
        return std::nullopt;
    std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    return Reply{403,
                 "text/plain; charset=utf-8",
                 {},
                 "Rifiutato · apri " + address + " (Quorvane non risponde a localhost)",
                 {}};
}

qv::Result<size_t> TimedRead::read(std::span<std::byte> buf) {
    auto now = qv::now();
    if (now >= deadline_) return qv::errc::timed_out;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    QV_TRY(qv::net::set_read_timeout(fd_, std::min<std::chrono::milliseconds>(left, kWaitLimit)));
    auto n = qv::net::read_some(fd_, buf);
    if (!n) return n.error();
    if (qv::now() >= deadline_) return qv::errc::timed_out;
    return n;
}

qv::Result<std::optional<Head>> read_head(LineSource& source) {
    std::vector<std::string> lines;
    size_t total = 0;
    for (;;) {
        auto line = source.line(kMaxHead);
        if (!line) return line.error();
        if (line->empty()) return std::optional<Head>{};  // closed before the head was complete
        total += line->size();
        if (line->size() < 2 || !line->ends_with("\r\n") || total > kMaxHead ||
            !qv::utf8::valid(*line)) {
            return std::optional<Head>{};
        }
        if (*line == "\r\n") break;
        lines.push_back(std::move(*line));
    }
    Head head;
    if (lines.empty()) return std::optional<Head>{head};
    // Request line: words separated by runs of white space.
    std::string_view request = strip_line_end(lines[0]);
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < request.size()) {
        while (i < request.size() && std::isspace(static_cast<unsigned char>(request[i]))) ++i;
        size_t start = i;
        while (i < request.size() && !std::isspace(static_cast<unsigned char>(request[i]))) ++i;
        if (i > start) words.push_back(request.substr(start, i - start));
    }
    if (words.size() > 0) head.method = std::string(words[0]);
    if (words.size() > 1) head.path = std::string(words[1]);
    for (size_t k = 1; k < lines.size(); ++k) {
        std::string_view h = strip_line_end(lines[k]);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) return std::optional<Head>{};
        std::string name(h.substr(0, colon));
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::string value(qv::utf8::trim(h.substr(colon + 1)));
        if (!head.headers.emplace(std::move(name), std::move(value)).second) {
            return std::optional<Head>{};
        }
    }
    return std::optional<Head>{std::move(head)};
}

Decision decide(const Head& head, uint16_t port) {
    std::string expected = expected_host(head, port);
    const std::string* host = header(head, "host");
    if (!host || *host != expected || header(head, "transfer-encoding")) {
        return {Verdict::refuse};
    }
    if (head.method == "GET") return {Verdict::get};
    if (head.method != "POST") return {Verdict::refuse};
    const std::string* origin = header(head, "origin");
    if (!origin || *origin != "http://" + expected) return {Verdict::refuse};
    const std::string* qv = header(head, "x-qv");
    if (!qv || *qv != "1") return {Verdict::refuse};
    const std::string* length = header(head, "content-length");
    if (!length) return {Verdict::close};
    auto n = qv::parse_u64(*length);
    if (!n || *n > kMaxBody) return {Verdict::close};
    return {Verdict::post, static_cast<size_t>(*n)};
}

std::optional<Reply> page(uint16_t port, std::string_view path) {
    constexpr const char* html = "text/html; charset=utf-8";
    if (port == kPcPort) {
        if (path == "/") return Reply{200, html, {}, std::string(pages::pc()), {}};
        if (path == "/page.js")
            return Reply{200, "text/javascript", {}, std::string(pages::tab_script()), {}};
        if (path == "/prova") return Reply{200, html, {}, std::string(pages::test_page()), {}};
    } else if (port == kPhonePort) {
        if (path == "/") return Reply{200, html, {}, std::string(pages::phone()), {}};
    }
    return std::nullopt;
}

std::string answer_head(const Reply& reply) {
    std::string h = "HTTP/1.1 " + std::to_string(reply.status) + " QV\r\n";
    h += "Content-Type: ";
    h += reply.content_type;
    h += "\r\nContent-Length: " + std::to_string(reply.content().size()) + "\r\n";
    h += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    h += "Content-Security-Policy: ";
    h += kSecurityPolicy;
    h += "\r\n";
    h += reply.headers;
    h += "Connection: close\r\n\r\n";
    return h;
}

namespace {

qv::Result<void> write_reply(int fd, const Reply& reply) {
    std::string head = answer_head(reply);
    iovec iov[2] = {{head.data(), head.size()},
                    {const_cast<char*>(reply.content().data()), reply.content().size()}};
    size_t total = head.size() + reply.content().size();
    size_t done = 0;
    while (done < total) {
        msghdr msg{};
        iovec part[2];
        int count = 0;
        size_t skip = done;
        for (auto& v : iov) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            part[count++] = {static_cast<char*>(v.iov_base) + skip, v.iov_len - skip};
            skip = 0;
        }
        msg.msg_iov = part;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return qv::last_error();
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

qv::Result<void> serve(qv::Fd stream, uint16_t port, Shared& link, qv::Instant deadline,
                       std::string read) {
    int fd = stream.get();
    QV_TRY(qv::net::set_timeouts(fd, kWaitLimit, kWaitLimit));
    TimedRead timed(fd, deadline);
    Buffered in(timed, std::move(read));

    auto head = read_head(in);
    if (!head) return head.error();
    if (!*head) return {};

    Reply reply;
    Decision d = decide(**head, port);
    switch (d.verdict) {
        case Verdict::close:
            return {};
        case Verdict::refuse:
            reply = localhost_hint(**head, port).value_or(refused());
            break;
        case Verdict::get: {
            auto p = page(port, (*head)->path);
            reply = p ? std::move(*p) : refused();
            break;
        }
        case Verdict::post: {
            std::string body;
            QV_TRY(in.read_exact(body, d.content_length));
            const auto& headers = (*head)->headers;
            auto key = headers.find("x-key");
            std::string_view key_text = key == headers.end() ? std::string_view{} : key->second;
            // Only a pairing counts its tries per local user; the lookup reads a system table.
            uint32_t user = kUnknownUser;
            if (port == kPhonePort && (*head)->path == "/pair")
                user = peer_user(fd).value_or(kUnknownUser);
            {
                std::unique_lock lock(link.mutex);
                reply = link.link.route(port, (*head)->path, key_text, std::move(body), qv::now(),
                                        user);
                link.changed.notify_all();
                reply = await_tab(link, lock, std::move(reply));
            }
            reply = settle(std::move(reply));
            break;
        }
    }
    return write_reply(fd, reply);
}

}  // namespace qv::bridge
