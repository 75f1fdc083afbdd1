// The loopback HTTP server of the web bridge: one request per connection under a strict time and
// size budget (the whole request within 4 s, no single wait over 2 s, a head of at most 8192
// bytes, a body of at most 750000), origin checks, the static pages on GET and every POST handed
// to Link::route under the Link mutex. serve runs on the HTTP worker that the port's accepting
// thread handed the connection to (acceptor.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "common/result.h"
#include "core/src/bridge/link.h"

namespace qv::bridge {

inline constexpr size_t kMaxHead = 8192;
inline constexpr std::chrono::milliseconds kWaitLimit{2000};  // one read or write
inline constexpr std::chrono::seconds kRequestTime{4};        // the whole request
// The phone page's host as the Android emulator reaches this computer's loopback.
inline constexpr const char* kEmulatorHost = "10.0.2.2:39381";

// A stream with one deadline: each read waits at most min(time left, 2 s), and a read that
// completes at or after the deadline fails with timed_out even if bytes arrived.
class TimedRead {
  public:
    TimedRead(int fd, qv::Instant deadline) : fd_(fd), deadline_(deadline) {}
    qv::Result<size_t> read(std::span<std::byte> buf);

  private:
    int fd_;
    qv::Instant deadline_;
};

// A byte source that delivers the request head line by line and then the body.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // Up to `limit` bytes ending at the first LF (included); fewer without LF at end of input.
    virtual qv::Result<std::string> line(size_t limit) = 0;
};

struct Head {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-cased names, trimmed values
};

// Reads and checks the head. nullopt: close without an answer (malformed, or the peer closed
// before the head was complete); an error: the read failed.
qv::Result<std::optional<Head>> read_head(LineSource& source);

// What the checks of the head decide, before any body is read.
enum class Verdict { refuse, close, get, post };
struct Decision {
    Verdict verdict;
    size_t content_length = 0;
};
Decision decide(const Head& head, uint16_t port);

// A browser that opened localhost instead of 127.0.0.1 is refused with the address to use; nullopt
// for any other request.
std::optional<Reply> localhost_hint(const Head& head, uint16_t port);

// Static content for a GET, or nullopt when refused.
std::optional<Reply> page(uint16_t port, std::string_view path);

// The answer head and body as written on the wire.
std::string answer_head(const Reply& reply);

// Serves one accepted connection completely; the connection is closed on return. The whole
// request must arrive before `deadline` (4 s after the accept). `read` holds the bytes the
// accepting thread already read from it (its head, and what came with it); they come first.
qv::Result<void> serve(qv::Fd stream, uint16_t port, Shared& link, qv::Instant deadline,
                       std::string read = {});

}  // namespace qv::bridge
