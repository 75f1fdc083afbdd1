#include "core/src/screen_helper/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "common/utf8.h"
#include "core/src/input/events_portal.h"

namespace qv::screen {
namespace platform {
namespace {

constexpr auto kPollPause = std::chrono::milliseconds(15);
// The reader waits for output in stretches of this length, looking at the Screen in between, so
// that it ends with the session even when something else keeps the helper's output open.
constexpr auto kReaderWake = std::chrono::milliseconds(250);
// A frame body follows its "J" line directly; a helper that stops half-way is killed by the
// launch thread when the session ends, which ends this wait too.
constexpr auto kBodyWait = std::chrono::hours(24);

// Writes all of `data` to the non-blocking `fd`, waking every 15 ms to see whether the Screen has
// ended meanwhile (a viewer helper that stopped reading must not hold the launch thread).
// Gives true when written, false when the Screen ended first.
qv::Result<bool> write_frame_part(int fd, std::span<const std::byte> data, const Screen& screen) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data = data.subspan(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return qv::last_error();
        if (screen.finished()) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(kPollPause.count())) < 0 && errno != EINTR) {
            return qv::last_error();
        }
    }
    return true;
}

// Whether the child has ended (then it is reaped), without waiting.
qv::Result<bool> exited(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r == 0) return false;
        if (errno != EINTR) return qv::last_error();
    }
}

// How long the host helper may take to carry out one action handed to it (a text of 512
// characters through the portal takes well under a second).
constexpr auto kInputAnswerWait = std::chrono::seconds(10);

// The input a host helper carries out itself (records::PortalInput): the injecting thread writes
// an action's lines to the helper's standard input and waits for the reader thread to hand over
// the answer. Each line is one write of less than PIPE_BUF bytes, so it never interleaves with the
// launch thread's commands on the same pipe.
class HostInput {
  public:
    explicit HostInput(qv::Fd in) : in_(std::move(in)) {}

    bool carry_out(const std::vector<std::string>& lines) {
        std::unique_lock lock(mu_);
        if (closed_) return false;
        answer_.reset();
        for (const auto& line : lines) {
            if (!write_line(line + "\n")) return false;
        }
        if (!answered_.wait_for(lock, kInputAnswerWait,
                                [&] { return closed_ || answer_.has_value(); })) {
            return false;
        }
        return !closed_ && *answer_;
    }

    void answered(bool ok) {
        std::lock_guard lock(mu_);
        answer_ = ok;
        answered_.notify_all();
    }

    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        in_.reset();
        answered_.notify_all();
    }

  private:
    // Under mu_. The descriptor may be non-blocking (a video session's).
    bool write_line(const std::string& line) {
        const auto until = qv::now() + kInputAnswerWait;
        for (;;) {
            ssize_t n = ::write(in_.get(), line.data(), line.size());
            if (n == static_cast<ssize_t>(line.size())) return true;
            if (n >= 0 || (errno != EINTR && errno != EAGAIN) || qv::now() > until) return false;
            pollfd p{in_.get(), POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(kPollPause.count()));
        }
    }

    std::mutex mu_;
    std::condition_variable answered_;
    qv::Fd in_;
    bool closed_ = false;
    std::optional<bool> answer_;
};

// The host helper's input of the session under way, for its reader thread.
// The host input of the screen session that runs, for the portal's answers. Never destroyed: a
// screen helper's thread may still clear it while the process exits.
struct CurrentInput {
    std::mutex mutex;
    std::shared_ptr<HostInput> input;
};
CurrentInput& g_current() {
    static CurrentInput* current = new CurrentInput;
    return *current;
}

std::shared_ptr<HostInput> current_input() {
    std::lock_guard lock(g_current().mutex);
    return g_current().input;
}

void handle_host_line(Screen& screen, qv::LineReader& reader, std::string_view line, bool& stop) {
    using screen_records::Kind;
    auto record = screen_records::decode(screen_records::Way::from_host, line);
    if (!record) {
        stop = true;
        return;
    }
    switch (record->kind) {
        case Kind::portal: {
            auto input = current_input();
            if (!input) {
                stop = true;
                return;
            }
            std::weak_ptr<HostInput> weak = input;
            input::platform::set_portal_relay([weak](const std::vector<std::string>& lines) {
                auto in = weak.lock();
                return in && in->carry_out(lines);
            });
            return;
        }
        case Kind::input_done:
            if (auto input = current_input()) input->answered(record->values[0] == 1);
            return;
        case Kind::clipboard:
            screen.clipboard(record->values[0] == 1);
            return;
        case Kind::ready:
            screen.select(static_cast<uint32_t>(record->values[0]));
            screen.accept();
            return;
        case Kind::capture_error:
            screen.finish(tr(kPermissionsText), codes::kDesktopPermission);
            break;
        case Kind::no_accessibility:
            screen.finish(tr(kAccessibilityText), codes::kDesktopNoInput);
            break;
        case Kind::refused:
            screen.finish(tr(kRefusedBySystemText), codes::kDesktopRefused);
            break;
        case Kind::no_input:
            screen.finish(tr(kNoRemoteInputText), codes::kDesktopNoInput);
            break;
        case Kind::jpeg:
        case Kind::video: {
            Bytes bytes(*screen_records::body_length(screen_records::Way::from_host, *record));
            if (!reader.read_exact(bytes, qv::now() + kBodyWait)) break;
            if (record->kind == Kind::jpeg
                    ? screen.capture(std::move(bytes))
                    : screen.capture_video(std::move(bytes), record->values[1] == 1)) {
                return;
            }
            break;
        }
        default:
            break;
    }
    stop = true;
}

// A line of the viewer helper: a frame drawn, a video frame that did not decode, or the
// technician's input.
void handle_viewer_line(Screen& screen, std::string_view line) {
    using screen_records::Kind;
    auto record = screen_records::decode(screen_records::Way::from_viewer, line);
    if (record && record->kind == Kind::need_key && screen.video()) {
        screen.need_key();
    } else if (record && record->kind == Kind::ack) {
        screen.displayed(record->values[0]);
    } else {
        screen.user(line);
    }
}

}  // namespace

void read_output(std::shared_ptr<Screen> screen, qv::Fd out) {
    qv::LineReader reader(out.get());
    // A line with its "\n" must be shorter than kMaxLine: the "\n" must come within
    // kMaxLine - 1 bytes.
    constexpr size_t kLineWindow = screen_records::kMaxLine - 1;
    bool stop = screen->finished();
    while (!stop) {
        auto line = reader.read_line(kLineWindow, qv::now() + kReaderWake);
        if (!line) {
            if (qv::is(line.error(), qv::errc::timed_out) && !screen->finished()) continue;
            break;
        }
        if (!qv::utf8::valid(*line)) break;
        if (screen->host()) {
            handle_host_line(*screen, reader, *line, stop);
        } else {
            handle_viewer_line(*screen, *line);
        }
        if (screen->finished()) stop = true;
    }
    screen->finish(tr(kEndedText), codes::kDesktopEnded);
    screen.reset();
    out.reset();
}

qv::Result<void> run(const std::shared_ptr<Screen>& screen) {
    auto dir = qv::executable_dir();
    if (!dir) return dir.error();
    std::string path = *dir + "/QVScreen";

    qv::ChildOptions options;
    options.in = qv::Stream::pipe;
    options.out = qv::Stream::pipe;
    options.err = qv::Stream::null;
    std::vector<std::string> args = {path, screen->host() ? "host" : "viewer",
                                     screen->control() ? "manual" : "view"};
    if (screen->video()) args.emplace_back("h264");
    if (screen->clipboard_offered()) args.emplace_back("clipboard");
    auto child = qv::spawn(args, options);
    if (!child) return child.error();
    const pid_t pid = child->pid;
    qv::Fd in = std::move(child->in);
    bool reaped = false;

    // A host helper of a controlled session may carry out the input itself.
    std::shared_ptr<HostInput> input;
    if (screen->host() && screen->control()) {
        const int copy = ::fcntl(in.get(), F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) input = std::make_shared<HostInput>(qv::Fd(copy));
    }
    {
        std::lock_guard lock(g_current().mutex);
        g_current().input = input;
    }
    input::platform::set_portal_relay({});

    auto stop_helper = [&] {
        if (input) {
            input::platform::set_portal_relay({});
            input->close();
            std::lock_guard lock(g_current().mutex);
            if (g_current().input == input) g_current().input.reset();
        }
        in.reset();
        if (!reaped) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    };

    try {
        std::thread(read_output, screen, std::move(child->out)).detach();
    } catch (const std::system_error& e) {
        // Without a reader nobody would see the helper's output: stop it now.
        stop_helper();
        return e.code();
    }

    // Writes to the helper never block the loop for longer than one pause, so the end of the
    // Screen is seen even when the helper stops reading.
    if (!screen->host() || screen->video()) {
        int flags = ::fcntl(in.get(), F_GETFL);
        if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
            auto ec = qv::last_error();
            stop_helper();
            return ec;
        }
    }

    qv::Result<void> result;
    for (;;) {
        if (screen->finished()) break;
        auto gone = exited(pid);
        if (!gone) {
            result = gone.error();
            break;
        }
        if (*gone) {
            reaped = true;
            break;
        }
        if (!screen->host()) {
            // Waits for the next frame instead of pausing, so a frame goes on to the helper as
            // soon as it has arrived.
            if (auto frame = screen->next(kPollPause)) {
                using screen_records::Kind;
                std::string line = screen_records::encode(
                    screen_records::Way::to_viewer,
                    screen->video()
                        ? screen_records::make(Kind::video_frame, frame->number, frame->jpeg.size(),
                                               frame->key)
                        : screen_records::make(Kind::frame, frame->number, frame->jpeg.size()));
                line += '\n';
                auto head = write_frame_part(
                    in.get(), {reinterpret_cast<const std::byte*>(line.data()), line.size()},
                    *screen);
                if (head && *head) head = write_frame_part(in.get(), frame->jpeg, *screen);
                if (!head) {
                    result = head.error();
                    break;
                }
                if (!*head) break;  // the Screen ended during the write
            }
            continue;
        }
        if (screen->video()) {
            // The host helper's commands go out as soon as the session has them.
            if (auto command = screen->helper_command(kPollPause)) {
                *command += '\n';
                auto written = write_frame_part(
                    in.get(),
                    {reinterpret_cast<const std::byte*>(command->data()), command->size()},
                    *screen);
                if (!written) {
                    result = written.error();
                    break;
                }
            }
            continue;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    stop_helper();
    return result;
}

}  // namespace platform
}  // namespace qv::screen
