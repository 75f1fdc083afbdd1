#include "app/core_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/child.h"
#include "common/status_codes.h"

namespace qv::app {
namespace {

bool non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

qv::Result<void> CoreProcess::start(const std::string& path) {
    qv::ChildOptions options;
    options.err = qv::Stream::pipe;
    // The state word beside each status text: the window acts on it, never on the text.
    auto child = qv::spawn({path, std::string(codes::kArgument)}, options);
    if (!child) return child.error();
    pid_ = child->pid;
    in_ = std::move(child->in);
    out_ = std::move(child->out);
    err_ = std::move(child->err);
    outbox_.clear();
    inbox_.clear();
    for (int fd : {in_.get(), out_.get(), err_.get()}) {
        if (!non_blocking(fd)) return qv::last_error();
    }
    return {};
}

bool CoreProcess::send(std::string_view line) {
    if (!in_.valid()) return false;
    outbox_.append(line);
    outbox_.push_back('\n');
    flush();
    return in_.valid();
}

bool CoreProcess::flush() {
    while (!outbox_.empty() && in_.valid()) {
        ssize_t n = ::write(in_.get(), outbox_.data(), outbox_.size());
        if (n > 0) {
            outbox_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        in_.reset();  // broken: QVCore has gone
        outbox_.clear();
    }
    return outbox_.empty();
}

CoreProcess::Read CoreProcess::read_lines(std::vector<std::string>& lines) {
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return Read::more;
        if (n <= 0) return Read::end;
        inbox_.append(chunk, static_cast<size_t>(n));
        size_t lf;
        while ((lf = inbox_.find('\n')) != std::string::npos) {
            lines.push_back(inbox_.substr(0, lf));
            inbox_.erase(0, lf + 1);
        }
        if (inbox_.size() > kMaxStatusLine) return Read::end;  // not the session program
    }
}

CoreProcess::Read CoreProcess::drain_errors() {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(err_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return Read::more;
        if (n <= 0) return Read::end;
    }
}

void CoreProcess::close_input() {
    in_.reset();
    outbox_.clear();
}

void CoreProcess::reaped() {
    pid_ = -1;
    in_.reset();
    out_.reset();
    err_.reset();
    outbox_.clear();
    inbox_.clear();
}

}  // namespace qv::app
