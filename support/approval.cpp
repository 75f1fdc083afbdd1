/*
 * Carries out both ends of the approval exchange. In the agent, approval_flow finds the bundle,
 * and approval_flow_in listens on a socket in a new folder, starts the window instance and passes
 * its lines and the go-ahead between the socket and QVCore. In the window instance, window_main
 * connects and reads the request, and serve_window asks consent, waits for the go-ahead and only
 * then runs the privileged action. An end that gives up closes its connection, which the other
 * reads as end of input. The waits are nested: whoever must answer runs out of time before the one
 * waiting for it.
 */
#include "support/approval.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/child.h"
#include "common/lines.h"
#include "common/net.h"
#include "common/utf8.h"
#include "support/host.h"
#include "support/io.h"
#include "support/reports.h"
#include "support/run.h"
#include "support/scan.h"
#include "support/texts.h"

namespace qv::support {
namespace {

constexpr size_t kSocketLineMax = 100;
// Used for the request byte and the go-ahead. For the latter it outlasts the 7 seconds the agent
// gives QVCore, so a go-ahead that comes at 6.9 seconds still finds the window instance reading.
constexpr Duration kWindowReadLimit = std::chrono::seconds(8);
constexpr int kStartChecks = 10;
constexpr Duration kStartPause = std::chrono::milliseconds(200);

constexpr std::byte kRequestPower{1};
constexpr std::byte kRequestPrint{2};
constexpr std::byte kGoAhead{1};

std::optional<std::string> executable_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<sockaddr_un> unix_address(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must be shorter than sun_path: the zeroed structure then still supplies the
    // terminating null after the copy.
    if (path.empty() || path.size() >= sizeof sa.sun_path) return std::nullopt;
    std::memcpy(sa.sun_path, path.data(), path.size());
    return sa;
}

Result<void> write_bytes(int fd, std::string_view data) {
    return net::write_all(fd, data);
}

Result<void> write_byte(int fd, std::byte b) {
    return net::write_all(fd, std::span<const std::byte>(&b, 1));
}

// One byte within `limit`; end of input is an error.
Result<std::byte> read_byte(int fd, Duration limit) {
    auto got = read_upto_line(fd, 1, now() + limit);
    if (!got) return got.error();
    if (got->empty()) return errc::unexpected_eof;
    return static_cast<std::byte>((*got)[0]);
}

// One line of the window instance, trimmed. Nothing on a read error or time-out, and also when
// the connection ended without any text: an empty answer is no answer. With `gone` set, also
// nothing as soon as it hangs up first.
std::optional<std::string> read_answer(int fd, Duration limit, int gone = -1) {
    auto deadline = now() + limit;
    auto bytes = gone >= 0 ? read_upto_line_unless(fd, kSocketLineMax, deadline, gone)
                           : read_upto_line(fd, kSocketLineMax, deadline);
    if (!bytes) return std::nullopt;
    std::string line(utf8::trim(utf8::lossy(*bytes)));
    if (line.empty()) return std::nullopt;
    return line;
}

// Starts the bundle's executable again as a new, detached instance in window mode.
bool open_window_instance(const std::string& bundle, const std::string& socket_path) {
    ChildOptions options;
    options.in = options.out = options.err = Stream::null;
    options.new_session = true;
    auto child = spawn({bundle + "/Contents/MacOS/QVSupport", "--window", socket_path}, options);
    if (!child) return false;
    ChildWatch::start(child->pid);
    return true;
}

// Waits for the window instance: polls the non-blocking listener until `limit` has passed.
Fd accept_within(int listener, const ApprovalLimits& limits) {
    Instant begin = now();
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            return Fd();
        }
        // Checked after an attempt, so even a zero limit gets one try. With the defaults, a failed
        // try at 6.99 seconds is followed by another about 50 milliseconds later, and then the
        // wait ends.
        if (now() - begin > limits.connect) return Fd();
        std::this_thread::sleep_for(limits.poll);
    }
}

}  // namespace

void PrivateDir::release() {
    if (released_) return;
    // Set first, so the destructor does nothing after an early release and cannot remove a folder
    // made later under the same name. The socket goes before the folder because rmdir takes only
    // an empty one.
    released_ = true;
    ::unlink((path_ + "/approval").c_str());
    ::rmdir(path_.c_str());
}

std::optional<std::string> bundle_of(const std::string& executable) {
    std::string path = executable;
    // Each turn cuts one component: /A/QVSupport.app/Contents/MacOS/QVSupport becomes
    // /A/QVSupport.app after three. A slash at the very start ends the search, as nothing would be
    // left.
    for (int i = 0; i < 3; ++i) {
        auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return std::nullopt;
        path.resize(slash);
    }
    auto slash = path.rfind('/');
    std::string_view last = std::string_view(path).substr(slash + 1);
    if (last != "QVSupport.app") return std::nullopt;
    return path;
}

std::optional<std::string> approval_flow(Action action, const std::shared_ptr<Input>& input,
                                         int out) {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    auto bundle = bundle_of(*exe);
    if (!bundle) return std::nullopt;
    return approval_flow_in(*bundle, action, input, out, ApprovalLimits{});
}

std::optional<std::string> approval_flow_in(const std::string& bundle, Action action,
                                            const std::shared_ptr<Input>& input, int out,
                                            const ApprovalLimits& limits) {
    if (!utf8::valid(bundle)) return std::nullopt;
    auto folder = run("/usr/bin/mktemp", {"-d", "/tmp/qv-approval.XXXXXXXXXXXX"});
    if (!folder || folder->empty()) return std::nullopt;
    PrivateDir dir(*folder);

    std::string socket_path = dir.path() + "/approval";
    if (!utf8::valid(socket_path)) return std::nullopt;
    auto address = unix_address(socket_path);
    if (!address) return std::nullopt;
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) return std::nullopt;
    // Bound and listening before the instance starts, because window_main tries to connect just
    // once.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
            0 ||
        ::listen(listener.get(), 1) != 0) {
        return std::nullopt;
    }

    if (!open_window_instance(bundle, socket_path)) return std::nullopt;

    Fd conn = accept_within(listener.get(), limits);
    if (!conn.valid()) return std::nullopt;  // the folder goes with `dir`
    // The accepted connection lives on without the listener or its file, so both can go before the
    // long wait for consent.
    listener.reset();
    dir.release();

    if (!write_byte(conn.get(), action == Action::power ? kRequestPower : kRequestPrint)) {
        return std::nullopt;
    }
    // While the customer decides, QVCore closing the agent's input means the request is gone:
    // the connection then closes, and with it the window instance's dialog.
    auto first = read_answer(conn.get(), limits.first_line, input->fd());
    // The 185 seconds allowed here outlast the 182 of the consent dialog, so a customer who does
    // not react yields kNotConfirmed and not silence.
    if (!first) return std::nullopt;
    if (*first != kApproved) return first;

    std::string approved = std::string(kApproved) + "\n";
    if (!write_bytes(out, approved)) return std::nullopt;
    auto go = receive(input, limits.go_ahead);
    // Returning closes the connection, so the window instance reads end of input where it expects
    // the go-ahead and runs nothing.
    if (!go || *go != kContinue) return std::string(kCancelled);

    if (!write_byte(conn.get(), kGoAhead)) return std::nullopt;
    // The helper's 99 seconds and about 2 of start checks make 101, inside the 106 allowed here.
    return read_answer(conn.get(), limits.final_line);
}

namespace {

std::string serve_window(int conn, Action action) {
    Consent consent;
    if (action == Action::print) {
        switch (host::cups()) {
            case Cups::running:
                return std::string(kAlreadyRunning);
            case Cups::unknown:
                return std::string(kUnavailable);
            case Cups::on_demand:
                break;
        }
        consent = confirm(host::print_text(), kPrintButton, conn);
    } else {
        consent = confirm(host::power_text(), kPowerButton, conn);
    }
    if (consent == Consent::timed_out) return std::string(kNotConfirmed);
    if (consent != Consent::approved) return std::string(kDenied);

    if (!write_bytes(conn, std::string(kApproved) + "\n")) return std::string(kCancelled);
    auto go = read_byte(conn, kWindowReadLimit);
    if (!go || *go != kGoAhead) return std::string(kCancelled);

    if (action == Action::power) {
        Elevated e = elevated(Action::power);
        if (!e.success) return e.text;
        auto mw = watts(e.text);
        if (!mw) return std::string(kUnavailable);
        return std::string(kPower) + " " + std::to_string(*mw);
    }

    // Looked at again, since the dialog and the go-ahead may have taken over three minutes: 182 +
    // 8 = 190 seconds.
    if (host::cups() != Cups::on_demand) return std::string(kStateChanged);
    Elevated e = elevated(Action::print);
    if (!e.success) return e.text;
    // The helper's OK is not taken as proof that the service runs. Ten checks 200 milliseconds
    // apart give it about 2 seconds to appear; after that the outcome is unknown, not failed.
    for (int i = 0; i < kStartChecks; ++i) {
        if (host::cups() == Cups::running) return std::string(kPrintStarted);
        std::this_thread::sleep_for(kStartPause);
    }
    return std::string(kUnverified);
}

}  // namespace

// Status 1 means no connection was made; once connected it is 0, whatever the answer was.
int window_main(const std::optional<std::string>& socket_path) {
    if (!socket_path) return 1;
    auto address = unix_address(*socket_path);
    if (!address) return 1;
    Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conn.valid()) return 1;
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return 1;
    }
    auto request = read_byte(conn.get(), kWindowReadLimit);
    if (!request) return 0;
    Action action;
    if (*request == kRequestPower) {
        action = Action::power;
    } else if (*request == kRequestPrint) {
        action = Action::print;
    } else {
        // Closing without a line makes the agent's read_answer give nothing, so its exchange
        // counts as failed.
        return 0;
    }
    std::string answer = serve_window(conn.get(), action) + "\n";
    (void)write_bytes(conn.get(), answer);
    return 0;
}

}  // namespace qv::support
