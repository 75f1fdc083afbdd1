// clipboard::Handover: what a clipboard backend's thread shares with its Desktop — the next text
// to hold, the stop, and a pipe that wakes the thread for either. HandoverDesktop is the Desktop
// every backend gives: set() hands the text over, its destruction stops the thread without
// waiting for it. Any thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/fd.h"
#include "common/result.h"
#include "core/src/clipboard/desktop.h"

namespace qv::clipboard {

struct Handover {
    std::mutex mutex;
    std::optional<std::string> to_set;  // the next text to hold, until the thread takes it
    std::atomic<bool> stop{false};
    qv::Fd wake_read, wake_write;  // non-blocking

    void wake() {
        const char byte = 1;
        (void)!::write(wake_write.get(), &byte, 1);
    }
    // The thread: empties the pipe and takes the text waiting, if any.
    std::optional<std::string> take() {
        char buf[64];
        while (::read(wake_read.get(), buf, sizeof buf) > 0) {
        }
        std::optional<std::string> text;
        std::lock_guard lock(mutex);
        text.swap(to_set);
        return text;
    }
};

inline qv::Result<std::shared_ptr<Handover>> make_handover() {
    auto h = std::make_shared<Handover>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return qv::last_error();
    h->wake_read = qv::Fd(fds[0]);
    h->wake_write = qv::Fd(fds[1]);
    return h;
}

class HandoverDesktop final : public Desktop {
  public:
    explicit HandoverDesktop(std::shared_ptr<Handover> h) : h_(std::move(h)) {}
    ~HandoverDesktop() override {
        h_->stop.store(true);
        h_->wake();
    }
    void set(std::string text) override {
        {
            std::lock_guard lock(h_->mutex);
            h_->to_set = std::move(text);
        }
        h_->wake();
    }

  private:
    std::shared_ptr<Handover> h_;
};

// Runs `backend->run()` on a detached thread that owns the backend; the Desktop that stops it.
template <typename Backend>
qv::Result<std::unique_ptr<Desktop>> run_detached(std::unique_ptr<Backend> backend,
                                                  std::shared_ptr<Handover> h) {
    try {
        std::thread([b = std::move(backend)] { b->run(); }).detach();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return std::unique_ptr<Desktop>(std::make_unique<HandoverDesktop>(std::move(h)));
}

}  // namespace qv::clipboard
