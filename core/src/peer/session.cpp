#include "core/src/peer/session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/net.h"
#include "common/utf8.h"
#include "core/src/channel/crypto.h"
#include "core/src/clipboard/messages.h"
#include "core/src/files/messages.h"
#include "core/src/peer/answers.h"
#include "core/src/peer/attended.h"
#include "core/src/peer/clipboard.h"
#include "core/src/peer/extension.h"
#include "core/src/peer/files.h"
#include "core/src/peer/messages.h"
#include "core/src/peer/state.h"
#include "core/src/screen/screen.h"

namespace qv::peer {
namespace {

constexpr std::string_view kResumeLabel = "Quorvane/2/resume secret";
constexpr std::string_view kGoodbye = "BYE";
// Bytes of files sent in one round at most: less beside a desktop session, whose frames and
// input then go out between them.
constexpr size_t kFileRound = 1024 * 1024;
constexpr size_t kFileRoundBesideDesktop = 128 * 1024;
// Parts of copied texts sent in one round at most, so frames and input go out between them.
constexpr size_t kClipboardRound = 4;

// The answer of a request from the other computer, on its own detached thread.
void request_worker(Record& record, qv::u128 generation, std::string word, int protocol) {
    std::string answer = word != "CHECK"          ? attended::request(word, generation)
                         : protocol == kProtocol2 ? std::string(kReady2)
                                                  : "MAC 1";
    answer = wire_answer(answer, protocol);
    auto s = record.lock();
    if (s->generation != generation) return;  // the session has ended: the answer is dropped
    s->busy = false;
    s->outbox.push_back(result_message(answer));
}

// Waits up to `wait` for the next message without reading it: true when one has begun.
qv::Result<bool> peek(const channel::Channel& channel, std::chrono::milliseconds wait) {
    if (channel.has_message()) return true;
    QV_TRY(qv::net::set_read_timeout(channel.fd(), wait));
    char byte;
    for (;;) {
        ssize_t n = ::recv(channel.fd(), &byte, 1, MSG_PEEK);
        if (n > 0) return true;
        if (n == 0) return qv::errc::unexpected_eof;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return qv::last_error();
    }
}

// Waits up to `wait` for the next message or for the desktop session to have something to send:
// true when a message has begun, false otherwise (the next round then sends what is ready).
qv::Result<bool> await(const channel::Channel& channel, screen::Screen& desktop,
                       std::chrono::milliseconds wait) {
    if (desktop.wake_fd() < 0 || channel.has_message()) return peek(channel, wait);
    pollfd p[2] = {{channel.fd(), POLLIN, 0}, {desktop.wake_fd(), POLLIN, 0}};
    for (;;) {
        const int r = ::poll(p, 2, static_cast<int>(wait.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return qv::last_error();
        break;
    }
    if (p[1].revents) desktop.drain_wake();
    return p[0].revents != 0;
}

class Loop final : public SessionLoop {
  public:
    Loop(qv::u128 generation, channel::Channel channel, Record& record, Now clock, int protocol,
         Resumer resumer)
        : generation_(generation),
          protocol_(protocol),
          resumer_(std::move(resumer)),
          channel_(std::move(channel)),
          record_(record),
          clock_(std::move(clock)),
          start_(clock_()),
          last_receipt_(start_),
          last_ping_(start_) {}

    bool begin(Route route) override {
        auto s = record_.lock();
        if (s->generation != generation_) return false;
        s->invite.clear();
        s->connected = true;
        s->status = route == Route::relay ? tr(kRelaySessionText) : tr(kDirectSessionText);
        s->code = codes::kSession;
        s->protocol = protocol_;
        s->session_start = start_;
        if (protocol_ == kProtocol2) {
            Capabilities caps = own_capabilities();
            if (resumer_) {
                // Counting starts before either side sends: the other side does the same here.
                half_ = qv::random_key();
                caps.resume = channel::key_text(half_);
                channel_.make_resumable([this] { return reconnect(); });
            } else {
                std::erase(caps.features, std::string(kResumeFeature));
            }
            s->files = file_transfers(s->hosting ? Sender::technician : Sender::customer);
            if (!s->files) std::erase(caps.features, std::string(files::kFilesFeature));
            s->outbox.push_front(encode_capabilities(caps));
        }
        return true;
    }

    qv::Result<bool> round() override {
        note_resumes();
        qv::Instant now = clock_();
        std::optional<std::string> message;
        bool silent = false, over = false;
        {
            auto s = record_.lock();
            over = s->generation != generation_ || !s->armed ||
                   qv::whole_seconds(start_, now) >= s->session_limit.count();
            if (!over) {
                silent = qv::whole_seconds(last_receipt_, now) >=
                         (channel_.resumable() ? kResumeSilence : kSilenceLimit).count();
                if (silent && !channel_.resumable()) return false;
                expire(*s, now);
                over = s->generation != generation_;
            }
            if (!over && !silent && !s->outbox.empty()) {
                message = std::move(s->outbox.front());
                s->outbox.pop_front();
            }
        }
        if (over) {
            farewell();
            return false;
        }
        if (silent) {
            // The link is gone or stalled: find the other side again before anything else.
            QV_TRY(channel_.resume());
            note_resumes();
            return true;
        }
        if (message) QV_TRY(send(*message));

        std::shared_ptr<screen::Screen> desktop;
        std::shared_ptr<FileTransfers> transfers;
        {
            auto s = record_.lock();
            if (s->generation != generation_) return false;
            desktop = s->screen;
            transfers = s->files;
        }
        if (desktop) QV_TRY(tend(desktop));
        bool more_files = false;
        if (transfers) {
            auto more = carry(transfers, desktop != nullptr);
            if (!more) return more.error();
            more_files = *more;
        }

        qv::Instant ping_at = clock_();
        if (qv::whole_seconds(last_ping_, ping_at) >= kPingInterval.count()) {
            QV_TRY(send(kPing));
            last_ping_ = ping_at;
        }
        // With file pieces waiting, only a look: the next round sends more at once.
        auto ready = more_files ? channel_.readable(std::chrono::milliseconds(0))
                     : desktop  ? await(channel_, *desktop, kDesktopRound)
                                : peek(channel_, kIdleRound);
        if (!ready && channel_.resumable()) {
            QV_TRY(channel_.resume());
            note_resumes();
            return true;
        }
        if (!ready) return ready.error();
        if (!*ready) return true;
        auto bytes = channel_.recv_view();
        if (!bytes) return bytes.error();
        last_receipt_ = clock_();
        // A copied text's part may be longer than a text message.
        if (protocol_ == kProtocol2 && clipboard::clipboard_message(*bytes)) {
            take_clipboard(*bytes);
            return true;
        }
        // As Channel::recv reads a text message.
        if (bytes->size() > channel::kMaxText) return qv::errc::invalid_data;
        std::string received(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!qv::utf8::valid(received)) return qv::errc::invalid_data;
        if (received == kPing) return true;
        QV_TRY(dispatch(received));
        return true;
    }

  private:
    // A session both sides could resume: the side that ends it says so, so the other side does
    // not take the closed connection for a lost link and wait to resume it. The goodbye belongs
    // to resumption and goes only to a computer that offered it.
    void farewell() {
        if (!secret_) return;
        channel_.stop_resuming();
        (void)channel_.send(kGoodbye);
    }

    qv::Result<channel::Channel> reconnect() {
        if (!secret_) return qv::errc::invalid_data;  // the other side's half never came
        return resumer_(*secret_);
    }

    // After the channel resumed (here or inside a send or receive): the time without the link
    // is no silence of the other side, nor a stall of the desktop session.
    void note_resumes() {
        if (channel_.resumes() == resumes_seen_) return;
        resumes_seen_ = channel_.resumes();
        last_receipt_ = last_ping_ = clock_();
        std::shared_ptr<screen::Screen> desktop;
        {
            auto s = record_.lock();
            if (s->generation == generation_) desktop = s->screen;
        }
        if (desktop) desktop->resumed(clock_());
    }

    // The other side's announcement: with its half of the secret the session may resume.
    void take_resume_half(const Capabilities& caps) {
        if (!channel_.resumable()) return;
        auto theirs = channel::key_from_text(caps.resume);
        if (!caps.offers(kResumeFeature) || !theirs) {
            channel_.stop_resuming();
            return;
        }
        // The same on both sides: the two halves in a fixed order.
        const auto& [low, high] = std::minmax(half_, *theirs);
        std::array<std::byte, 2 * kResumeHalf> both{};
        std::copy(low.begin(), low.end(), both.begin());
        std::copy(high.begin(), high.end(), both.begin() + kResumeHalf);
        secret_ = channel::crypto::hash(std::as_bytes(std::span(kResumeLabel)), both);
    }

    // One turn of the desktop session: expiry, its end, or what it has ready to send.
    qv::Result<void> tend(const std::shared_ptr<screen::Screen>& desktop) {
        if (desktop->expired(clock_()))
            desktop->finish(tr(screen::kExpiredText), codes::kDesktopExpired);
        if (!desktop->finished()) {
            QV_TRY(desktop->flush(channel_));
            return share_clipboard(desktop);
        }
        bool told = false;
        {
            auto s = record_.lock();
            told = s->peer && s->peer->offers(screen::kEndReasonFeature);
        }
        QV_TRY(send(desktop_message(desktop->id(), screen::end_body(desktop->code(), told))));
        auto s = record_.lock();
        if (s->generation == generation_ && s->screen == desktop) {
            if (s->files) {
                // The desktop's end is newer than how a file ended before it.
                std::lock_guard lock(s->files->mutex);
                s->files->outcomes_from = clock_();
            }
            s->status = desktop->status();
            s->code = desktop->code();
            s->screen.reset();
            s->clipboard.reset();  // the clipboard is shared for the desktop session only
        }
        return {};
    }

    // The customer's side follows the customer's answers about the clipboard (with the consent,
    // then the status window's switch); either side sends what its clipboard has for the other.
    qv::Result<void> share_clipboard(const std::shared_ptr<screen::Screen>& desktop) {
        std::shared_ptr<SharedClipboard> clip;
        {
            auto s = record_.lock();
            if (s->generation != generation_) return {};
            if (s->clipboard && s->clipboard->desktop_id == desktop->id()) clip = s->clipboard;
        }
        if (desktop->host()) {
            auto wish = desktop->clipboard_wish();
            if (wish && *wish && !clip) {
                clip = start_clipboard(clipboard::Side::customer, desktop->id());
                auto s = record_.lock();
                if (s->generation != generation_ || s->screen != desktop) return {};
                s->clipboard = clip;
            } else if (wish && !*wish && clip) {
                std::lock_guard lock(clip->mutex);
                if (clip->share.on()) stop_clipboard(*clip);
            }
        }
        if (!clip) return {};
        std::vector<std::string> out;
        {
            std::lock_guard lock(clip->mutex);
            while (!clip->outbox.empty() && out.size() < kClipboardRound) {
                out.push_back(std::move(clip->outbox.front()));
                clip->outbox.pop_front();
            }
        }
        if (out.empty()) return {};
        std::vector<std::span<const std::byte>> messages;
        for (const auto& m : out) messages.push_back(std::as_bytes(std::span(m)));
        return channel_.send_all(messages);
    }

    // A clipboard message of the other computer. What comes out of turn, from a computer that
    // did not offer the clipboard, or malformed, is refused and changes nothing: the session
    // goes on.
    void take_clipboard(std::span<const std::byte> message) {
        std::shared_ptr<SharedClipboard> clip;
        qv::u128 viewer = 0;
        {
            auto s = record_.lock();
            if (s->generation != generation_ || !s->peer ||
                !s->peer->offers(clipboard::kClipboardFeature) || !s->screen)
                return;
            if (s->clipboard && s->clipboard->desktop_id == s->screen->id()) {
                clip = s->clipboard;
            } else if (!s->screen->host() && s->screen->control()) {
                viewer = s->screen->id();
            }
        }
        if (clip) {
            std::lock_guard lock(clip->mutex);
            (void)receive_clipboard(*clip, message);
            return;
        }
        // The technician's side starts on the customer's "CLIP ON", or notes its "CLIP NONE".
        auto m = clipboard::parse(message);
        if (!viewer || !m) return;
        if (m->kind == clipboard::Message::Kind::on) {
            clip = start_clipboard(clipboard::Side::technician, viewer);
        } else if (m->kind == clipboard::Message::Kind::none) {
            clip = std::make_shared<SharedClipboard>(clipboard::Side::technician, viewer);
            std::lock_guard lock(clip->mutex);
            (void)receive_clipboard(*clip, message);
        } else {
            return;
        }
        auto s = record_.lock();
        if (s->generation == generation_ && s->screen && s->screen->id() == viewer && !s->clipboard)
            s->clipboard = std::move(clip);
    }

    // One turn of the file transfers: what they have to send goes out, and the offers that came
    // are put to this computer's user. True when pieces are still waiting to go.
    qv::Result<bool> carry(const std::shared_ptr<FileTransfers>& transfers, bool beside_desktop) {
        std::vector<files::Outbound> out;
        std::vector<files::Progress> to_ask;
        bool more;
        {
            std::lock_guard lock(transfers->mutex);
            transfers->transfers.beside_desktop(beside_desktop);
            transfers->transfers.step(clock_(),
                                      beside_desktop ? kFileRoundBesideDesktop : kFileRound, out);
            more = transfers->transfers.ready();
            note_ended(*transfers, clock_());
            for (const auto& p : transfers->transfers.progress()) {
                if (p.direction != files::Direction::incoming || p.phase != files::Phase::asking)
                    continue;
                if (transfers->asked.try_emplace(p.id, clock_()).second) to_ask.push_back(p);
            }
        }
        for (const auto& p : to_ask)
            if (transfers->ask) transfers->ask(transfers, p);
        if (out.empty()) return more;
        std::vector<std::span<const std::byte>> messages;
        for (const auto& o : out) {
            messages.push_back(std::as_bytes(std::span(o.text)));
            if (!o.piece.empty()) messages.push_back(o.piece);
        }
        QV_TRY(channel_.send_all(messages));
        return more;
    }

    // A transfer message from the other computer; a piece's bytes are the next message.
    qv::Result<void> take_transfer(std::string_view received) {
        auto m = files::parse_transfer(received);
        if (!m) return qv::errc::invalid_data;
        std::span<const std::byte> piece;
        if (m->kind == files::TransferMessage::Kind::piece) {
            auto bytes = channel_.recv_view();
            if (!bytes) return bytes.error();
            if (bytes->size() != m->number) return qv::errc::invalid_data;
            piece = *bytes;
            last_receipt_ = clock_();
        }
        std::shared_ptr<FileTransfers> transfers;
        {
            auto s = record_.lock();
            if (s->generation != generation_) return {};
            transfers = s->files;
        }
        if (!transfers) return qv::errc::invalid_data;  // this computer offered no files
        std::lock_guard lock(transfers->mutex);
        transfers->transfers.receive(*m, piece, clock_());
        note_ended(*transfers, clock_());
        return {};
    }

    qv::Result<void> send(std::string_view text) {
        if (text.size() > channel::kMaxText) return qv::errc::invalid_data;
        return channel_.send(text);
    }

    qv::Result<void> dispatch(std::string_view received) {
        using Kind = Message::Kind;
        if (protocol_ == kProtocol2 && received == kGoodbye) {
            channel_.stop_resuming();
            return qv::errc::unexpected_eof;  // as a closed connection is
        }
        if (protocol_ == kProtocol2 && capabilities_message(received)) {
            // An announcement this computer cannot read leaves the other's offer unknown.
            auto caps = parse_capabilities(received);
            if (caps) take_resume_half(*caps);
            auto s = record_.lock();
            if (caps && s->generation == generation_) s->peer = std::move(*caps);
            return {};
        }
        if (protocol_ == kProtocol2 && files::transfer_message(received))
            return take_transfer(received);
        if (protocol_ == kProtocol2 && extend_message(received)) {
            auto m = parse_extend(received);
            if (!m) return qv::errc::invalid_data;
            auto s = record_.lock();
            if (s->generation != generation_) return {};
            if (!take_extend(*s, *m)) return qv::errc::invalid_data;
            return {};
        }
        Message m = classify(received);
        if (m.kind == Kind::invalid) return qv::errc::invalid_data;
        auto s = record_.lock();
        if (s->generation != generation_) return {};
        switch (m.kind) {
            case Kind::ping:
            case Kind::invalid:
                return {};
            case Kind::request:
                if (s->busy) return qv::errc::invalid_data;  // one request at a time
                if (s->screen) {
                    s->outbox.push_back(result_message("DENIED"));
                    return {};
                }
                s->busy = true;
                std::thread(request_worker, std::ref(record_), generation_, std::string(m.text),
                            protocol_)
                    .detach();
                return {};
            case Kind::result: {
                std::optional<std::string> pending = std::move(s->pending);
                s->pending.reset();
                if (!pending) return qv::errc::invalid_data;
                auto text = protocol_ == kProtocol2
                                ? result_text2(*pending, m.text, s->peer ? s->peer->os : "")
                                : result_text(*pending, m.text);
                if (!text) return qv::errc::invalid_data;
                s->result = std::move(*text);
                s->result_at = clock_();
                return {};
            }
            case Kind::desktop:
                break;
        }
        std::string_view body = m.text;
        namespace dm = screen::messages;
        const auto decoded = dm::decode(body);
        const auto kind = decoded ? std::optional<dm::Kind>(decoded->kind) : std::nullopt;
        if (kind == dm::Kind::ask_view || kind == dm::Kind::ask_control) {
            if (s->screen || s->pending || s->busy) {
                s->outbox.push_back(desktop_message(m.id, dm::encode(dm::make(dm::Kind::end))));
                return {};
            }
            auto access =
                kind == dm::Kind::ask_control ? screen::Access::control : screen::Access::view;
            // Video when this computer sends it and the other shows it (never with a computer
            // that made no announcement: protocol 1 or an older protocol 2).
            const bool video =
                s->peer && desktop_codec(own_capabilities().send, s->peer->show) == kH264;
            auto desktop =
                screen::Screen::create(m.id, screen::Side::host, access, clock_,
                                       video ? screen::Codec::h264 : screen::Codec::jpeg);
            // The customer is asked about the clipboard only where both computers share one.
            if (access == screen::Access::control && s->peer &&
                s->peer->offers(clipboard::kClipboardFeature))
                desktop->offer_clipboard();
            s->screen = desktop;
            s->result.reset();
            desktop->launch();
            return {};
        }
        std::shared_ptr<screen::Screen> desktop = s->screen;
        s.unlock();
        if (desktop && desktop->id() == m.id) return desktop->receive(body, channel_);
        if (body.starts_with("F ") || body.starts_with("V ")) {
            // A frame of a desktop session that has ended: read to its end, so the channel
            // stays in step. A header that does not parse reads nothing and ends the session.
            if (kind != dm::Kind::frame && kind != dm::Kind::video_frame) {
                return qv::errc::invalid_data;
            }
            auto dropped = screen::read_frame(*decoded, channel_, clock_);
            if (!dropped) return dropped.error();
        }
        return {};
    }

    qv::u128 generation_;
    int protocol_;
    Resumer resumer_;
    channel::Key half_{};                 // this side's half of the resumption secret
    std::optional<channel::Key> secret_;  // both halves, once the other side's came
    uint64_t resumes_seen_ = 0;
    channel::Channel channel_;
    Record& record_;
    const Now clock_;
    qv::Instant start_;
    qv::Instant last_receipt_, last_ping_;
};

}  // namespace

std::unique_ptr<SessionLoop> session_loop(qv::u128 generation, channel::Channel channel,
                                          Record& record, Now clock, int protocol,
                                          Resumer resumer) {
    return std::make_unique<Loop>(generation, std::move(channel), record, std::move(clock),
                                  protocol, std::move(resumer));
}

qv::Result<void> session(qv::u128 generation, channel::Channel channel, Route route, Record& record,
                         Now clock, int protocol, Resumer resumer) {
    auto loop = session_loop(generation, std::move(channel), record, std::move(clock), protocol,
                             std::move(resumer));
    if (!loop->begin(route)) return {};
    for (;;) {
        auto r = loop->round();
        if (!r) return r.error();
        if (!*r) return {};
    }
}

}  // namespace qv::peer
