#include "core/src/peer/attended.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

#include "common/child.h"
#include "common/net.h"
#include "common/requests.h"
#include "common/utf8.h"
#include "core/src/peer/state.h"

namespace qv::attended {
namespace {

constexpr const char* kUnavailable = "UNAVAILABLE";
// How often the wait for the agent's first line looks whether the session still runs.
constexpr std::chrono::milliseconds kWaitSlice{200};

// Lines of at most 512 bytes (a longer one is cut there), read through an 8192-byte buffer.
class AgentLines {
  public:
    explicit AgentLines(int fd) : fd_(fd) {}

    // The next line without its LF; at end of output the bytes read so far (possibly none).
    // While no output is there, `waiting` is called every kWaitSlice.
    qv::Result<std::string> next(const std::function<void()>& waiting = [] {}) {
        std::string line;
        while (line.size() < kMaxAnswerLine) {
            if (pos_ == len_) {
                pollfd p{fd_, POLLIN, 0};
                int ready = ::poll(&p, 1, static_cast<int>(kWaitSlice.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) return qv::last_error();
                if (ready == 0) {
                    waiting();
                    continue;
                }
                ssize_t n = ::read(fd_, buf_, sizeof buf_);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return qv::last_error();
                if (n == 0) break;
                pos_ = 0;
                len_ = static_cast<size_t>(n);
            }
            char c = buf_[pos_++];
            if (c == '\n') break;
            line.push_back(c);
        }
        if (!qv::utf8::valid(line)) return qv::errc::invalid_data;
        return line;
    }

  private:
    int fd_;
    char buf_[8192];
    size_t pos_ = 0, len_ = 0;
};

// A child abandoned after a failure is killed and reaped, so no process is left behind.
std::string abandon(pid_t pid) {
    qv::kill_and_reap(pid);
    return kUnavailable;
}

}  // namespace

std::string request(std::string_view word, qv::u128 generation) {
    // Only the requests the customer consents to are the agent's; those run with administrator
    // rights wait for the go-ahead after consent.
    const auto row = requests::find(word);
    if (!row || !row->polled || !row->consent) return kUnavailable;
    const bool needs_go_ahead = row->elevation;
    if (!peer::alive(generation)) return kUnavailable;
    auto dir = qv::executable_dir();
    if (!dir) return kUnavailable;

    qv::ChildOptions options;
    options.err = qv::Stream::null;
    auto child = qv::spawn({*dir + "/" + kAgentPath}, options);
    if (!child) return kUnavailable;

    if (!qv::net::write_all(child->in.get(), std::string(word) + "\n").ok())
        return abandon(child->pid);
    AgentLines lines(child->out.get());
    // A session that ends while the customer is still deciding closes the agent's input: the
    // agent takes the end of its input as the request gone and closes its consent dialog. The
    // answer that may still come is dropped below.
    auto first = lines.next([&] {
        if (child->in.valid() && !peer::alive(generation)) child->in.reset();
    });
    if (!first) return abandon(child->pid);
    std::string answer = std::string(qv::utf8::trim(*first));

    if (answer == "APPROVED" && needs_go_ahead) {
        if (child->in.valid() && peer::alive(generation) &&
            !qv::net::write_all(child->in.get(), std::string_view("CONTINUE\n")).ok()) {
            return abandon(child->pid);
        }
        child->in.reset();  // a child not told to continue sees the end of input and does nothing
        auto second = lines.next();
        if (!second) return abandon(child->pid);
        answer = std::string(qv::utf8::trim(*second));
    }

    auto status = qv::wait_until(child->pid, qv::Instant::max());
    if (!status || *status != 0 || !peer::alive(generation) || answer.empty()) return kUnavailable;
    return answer;
}

}  // namespace qv::attended
