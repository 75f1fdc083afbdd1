// Request lines from QVCore. An Input is one readable descriptor shared by the short-lived
// reader threads of successive receive() calls; a reader holds the Input's lock while it reads,
// so lines are taken one at a time and in order. A reader abandoned by a timed-out receive()
// stays blocked on the descriptor until a line, the end of input, or the process's exit.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/fd.h"

namespace qv::support {

// Longest request line, its line feed included.
inline constexpr size_t kRequestLineMax = 24;

class Input {
  public:
    // Takes ownership of `fd`.
    explicit Input(Fd fd) : fd_(std::move(fd)) {}
    // Standard input of the process (never closed).
    static std::shared_ptr<Input> standard();

    int fd() const { return fd_.get(); }
    std::mutex& lock() { return mutex_; }

  private:
    Fd fd_;
    std::mutex mutex_;
};

// The next line within `wait`: it must end with a line feed and be at most 24 bytes long with
// it; its trailing line feed is removed. A read error, end of input, a line without its line
// feed (also one cut at 24 bytes) or the wait running out give nothing.
std::optional<std::string> receive(const std::shared_ptr<Input>& input, Duration wait);

}  // namespace qv::support
