// The QVCore child of the window: started from the app's own bundle folder with its standard
// input, output and error on pipes. Writing and reading never block (the pipes are
// non-blocking; bytes that do not fit wait in a buffer); the window's thread watches the
// descriptors and calls in when they are ready. Owned by the window's thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/result.h"

namespace qv::app {

// QVCore beside the app in the bundle's MacOS folder.
inline constexpr const char* kCoreName = "QVCore";
inline constexpr size_t kMaxStatusLine = 64 * 1024;

class CoreProcess {
  public:
    // Starts `path` with the app's environment.
    qv::Result<void> start(const std::string& path);
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int input_fd() const { return in_.get(); }
    int output_fd() const { return out_.get(); }
    int error_fd() const { return err_.get(); }

    // Queues one line (a newline is added) and writes as much as the pipe takes; false when the
    // input is closed or broken.
    bool send(std::string_view line);
    // Writes what is queued; true when nothing is left.
    bool flush();
    bool pending_input() const { return !outbox_.empty(); }

    enum class Read { more, end };
    // Reads what the output pipe holds and appends each complete line (without its newline).
    Read read_lines(std::vector<std::string>& lines);
    // Reads and discards what the error pipe holds; `end` at its end of file.
    Read drain_errors();

    // Closes QVCore's standard input: the session program then ends by itself.
    void close_input();
    // The child was reaped: forget it and close what is left.
    void reaped();

  private:
    pid_t pid_ = -1;
    qv::Fd in_, out_, err_;
    std::string outbox_;
    std::string inbox_;
};

}  // namespace qv::app
