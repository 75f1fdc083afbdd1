#include "core/src/peer/local.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/net.h"
#include "common/random.h"
#include "core/src/channel/arrivals.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/invite.h"
#include "core/src/peer/command.h"
#include "core/src/peer/panel.h"

namespace qv::peer {
namespace {

using namespace std::chrono_literals;

// A session file holds one loopback invite; anything longer is not one.
constexpr size_t kSessionFileMax = 1024;

// The session folder under $HOME, created on the way, opened and secured (0700). Never reached
// through a symbolic link, and only the caller's own: a folder that another user owns is left
// alone, as whoever owns it can put any file there.
struct SessionDir {
    qv::Fd fd;
    std::filesystem::path path;
};

qv::Result<SessionDir> session_dir() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return qv::errc::invalid_data;
    std::filesystem::path dir = std::filesystem::path(home) / kSessionDir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec;
    qv::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) return qv::errc::invalid_data;
        return qv::last_error();
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return qv::last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return qv::errc::invalid_data;
    if (::fchmod(fd.get(), 0700) != 0) return qv::last_error();
    return SessionDir{std::move(fd), std::move(dir)};
}

// The session file's text, from the folder `dir`. Only a regular file of the caller's own is
// read, never through a symbolic link and never waiting for a writer (a FIFO or a device in its
// place is refused, not read forever).
qv::Result<std::string> read_session_file(int dir) {
    qv::Fd fd(
        ::openat(dir, kSessionFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return qv::last_error();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return qv::last_error();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return qv::errc::invalid_data;
    std::string text;
    char buf[kSessionFileMax + 1];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return qv::last_error();
        if (n == 0) return text;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kSessionFileMax) return qv::errc::invalid_data;
    }
}

// Connections held at once while their first handshake frame is on its way.
constexpr size_t kControlWaiting = 64;

void control_thread(qv::Fd listener, channel::Key key) {
    auto arrivals = channel::Arrivals::make(listener.get(), kControlWaiting);
    if (!arrivals) return;
    for (;;) {
        qv::Fd fd = arrivals->next(std::nullopt);
        if (!fd.valid()) continue;
        auto ch = channel::Channel::start(std::move(fd), channel::Role::responder, key,
                                          channel::kLocalPrologue);
        if (!ch) continue;
        auto text = ch->recv();
        if (!text) continue;
        std::string reply = command(*text);
        if (reply.size() <= channel::kMaxText) (void)ch->send(reply);
    }
}

}  // namespace

qv::Result<std::string> file() {
    auto dir = session_dir();
    if (!dir) return dir.error();
    return (dir->path / kSessionFile).string();
}

qv::Result<std::string> serve_local(const std::shared_ptr<Panel>& panel) {
    register_panel(panel);
    auto path = file();
    if (!path) return path.error();
    auto listener = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::no);
    if (!listener) return listener.error();
    auto address = qv::net::local_address(listener->get());
    if (!address) return address.error();
    auto invite = channel::Invite::fresh_direct(*address);
    std::string text = channel::Invite::encode(invite);

    std::string dir = std::filesystem::path(*path).parent_path().string();
    std::string temp = dir + "/local-v1." + qv::hex32(qv::random());
    qv::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return qv::last_error();
    auto written = qv::net::write_all(out.get(), text);
    if (!written) {
        ::unlink(temp.c_str());
        return written.error();
    }
    out.reset();
    if (::rename(temp.c_str(), path->c_str()) != 0) {
        auto ec = qv::last_error();
        ::unlink(temp.c_str());
        return ec;
    }
    std::thread(control_thread, std::move(*listener), invite.key).detach();
    return path;
}

qv::Result<std::string> local(std::string_view text) {
    auto dir = session_dir();
    if (!dir) return dir.error();
    auto content = read_session_file(dir->fd.get());
    if (!content) return qv::errc::invalid_data;
    auto invite = channel::Invite::parse(*content);
    if (!invite || invite->kind != channel::Invite::Kind::direct) return qv::errc::invalid_data;
    if ((invite->address.ip >> 24) != 127) return qv::errc::invalid_data;  // loopback only
    if (text.size() > channel::kMaxText) return qv::errc::invalid_data;
    auto stream = qv::net::connect_tcp(invite->address, 5s);
    if (!stream) return stream.error();
    auto ch = channel::Channel::start(std::move(*stream), channel::Role::initiator, invite->key,
                                      channel::kLocalPrologue);
    if (!ch) return ch.error();
    QV_TRY(ch->send(text));
    return ch->recv();
}

void Guard::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace qv::peer
