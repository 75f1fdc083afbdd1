#include "core/src/screen/screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/jpeg_markers.h"
#include "common/screen_records.h"
#include "core/src/channel/channel.h"
#include "core/src/input/injector.h"
#include "core/src/input/input.h"
#include "core/src/screen_helper/helper.h"

namespace qv::screen {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::span<const std::byte> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// An input message whose command is a pointer move: "I n move ...".
bool is_queued_move(std::string_view message) {
    if (!starts_with(message, "I ")) return false;
    auto split_at = message.find(' ', 2);
    if (split_at == std::string_view::npos) return false;
    return starts_with(message.substr(split_at + 1), "move ");
}

// A command for the host helper of a video session.
std::string helper_line(screen_records::Kind kind, uint64_t value = 0) {
    return screen_records::encode(screen_records::Way::to_host, screen_records::make(kind, value));
}

}  // namespace

bool valid(std::span<const std::byte> bytes) {
    size_t n = bytes.size();
    return n <= kMaxFrame && qv::jpeg_markers(bytes);
}

namespace {

// The pieces of a frame of `length` bytes, as they follow its header.
qv::Result<Frame> read_pieces(uint64_t number, uint64_t length, channel::Channel& channel,
                              const Now& clock) {
    Frame frame{number, {}};
    frame.jpeg.reserve(length);
    const qv::Instant start = clock();
    const qv::Duration paused = channel.paused();
    while (frame.jpeg.size() < length) {
        auto piece = channel.recv_view();
        if (!piece) return piece.error();
        size_t expected = std::min<size_t>(length - frame.jpeg.size(), kPiece);
        if (piece->size() != expected) return qv::errc::invalid_data;
        if (clock() - start - (channel.paused() - paused) > kFrameLimit)
            return qv::errc::invalid_data;
        frame.jpeg.insert(frame.jpeg.end(), piece->begin(), piece->end());
    }
    return frame;
}

}  // namespace

qv::Result<Frame> read_frame(const messages::Message& header, channel::Channel& channel,
                             const Now& clock) {
    auto length = messages::body_length(header);
    if (!length) return qv::errc::invalid_data;
    auto frame = read_pieces(header.values[0], *length, channel, clock);
    if (frame) frame->key = header.kind == messages::Kind::video_frame && header.values[2] == 1;
    return frame;
}

Screen::Screen(qv::u128 id, Side side, Access access, Now clock, Codec codec)
    : id_(id),
      host_(side == Side::host),
      control_(access == Access::control),
      video_(codec == Codec::h264),
      clock_(std::move(clock)),
      created_(clock_()) {
    data_.activity = created_;
    data_.rate_at = data_.last_sent = created_;
    int ends[2];
    if (::pipe(ends) == 0) {
        wake_read_.reset(ends[0]);
        wake_write_.reset(ends[1]);
        for (int fd : ends) {
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
}

void Screen::wake() {
    if (!wake_write_.valid()) return;
    const char byte = 1;
    // A full pipe is already a signal.
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &byte, 1);
}

void Screen::drain_wake() {
    if (!wake_read_.valid()) return;
    char bytes[64];
    while (::read(wake_read_.get(), bytes, sizeof bytes) > 0) {
    }
}

std::shared_ptr<Screen> Screen::create(qv::u128 id, Side side, Access access, Now clock,
                                       Codec codec) {
    return std::shared_ptr<Screen>(new Screen(id, side, access, std::move(clock), codec));
}

void Screen::launch() {
    auto self = shared_from_this();
    try {
        std::thread([self] {
            auto result = platform::run(self);
            if (result) {
                self->finish(tr(kEndedText), codes::kDesktopEnded);
            } else {
                self->finish(std::string(tr(kUnavailablePrefix)) + result.error().message(),
                             codes::kDesktopUnavailable);
            }
        }).detach();
    } catch (const std::system_error& e) {
        finish(std::string(tr(kUnavailablePrefix)) + e.code().message(),
               codes::kDesktopUnavailable);
    }
}

void Screen::finish_locked(std::string_view text, std::string_view code) {
    if (finished_.load(std::memory_order_relaxed)) return;
    data_.message = std::string(text);
    data_.code = std::string(code);
    finished_.store(true, std::memory_order_seq_cst);
    arrived_.notify_all();
    wake();
}

void Screen::finish(std::string_view text, std::string_view code) {
    std::lock_guard lock(mu_);
    finish_locked(text, code);
}

void Screen::accept() {
    auto now = clock_();
    std::lock_guard lock(mu_);
    data_.accepted = true;
    data_.activity = now;
    wake();
}

void Screen::select(uint32_t display) {
    std::lock_guard lock(mu_);
    data_.display = display;
}

qv::Result<void> Screen::capture_video(Bytes frame, bool key) {
    if (!host_ || !video_ || frame.empty() || frame.size() > kMaxVideoFrame) {
        return qv::errc::invalid_data;
    }
    auto now = clock_();
    std::lock_guard lock(mu_);
    data_.latest += 1;
    data_.produced += frame.size();
    data_.frames.push_back(Frame{data_.latest, std::move(frame), key, now});
    data_.recent.emplace_back(data_.latest, now);
    while (data_.recent.size() > kRecent) data_.recent.pop_front();
    wake();
    return {};
}

std::optional<std::string> Screen::helper_command(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, wait, [&] { return !data_.helper.empty() || finished(); });
    if (data_.helper.empty()) return std::nullopt;
    auto command = std::move(data_.helper.front());
    data_.helper.pop_front();
    return command;
}

qv::Result<void> Screen::capture(Bytes jpeg) {
    if (!host_ || video_ || !valid(jpeg)) return qv::errc::invalid_data;
    auto now = clock_();
    std::lock_guard lock(mu_);
    data_.latest += 1;
    data_.pending = Frame{data_.latest, std::move(jpeg)};
    data_.recent.emplace_back(data_.latest, now);
    while (data_.recent.size() > kRecent) data_.recent.pop_front();
    wake();
    return {};
}

std::optional<Frame> Screen::next() {
    return next(std::chrono::milliseconds(0));
}

std::optional<Frame> Screen::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, wait,
                      [&] { return data_.pending || !data_.frames.empty() || finished(); });
    if (!video_) return std::exchange(data_.pending, std::nullopt);
    if (data_.frames.empty()) return std::nullopt;
    Frame frame = std::move(data_.frames.front());
    data_.frames.pop_front();
    return frame;
}

void Screen::need_key() {
    if (host_ || !video_) return;
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed) || data_.want_key) return;
    data_.want_key = true;
    data_.frames.clear();
    data_.outbox.push_back(messages::encode(messages::make(messages::Kind::key_request)));
    wake();
}

void Screen::displayed(uint64_t n) {
    if (host_) return;
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return;
    // Video frames are all drawn in turn: each one drawn is acknowledged (with it, the ones
    // before); of JPEG frames only the newest counts.
    if (video_ ? n > data_.latest || n <= data_.shown : n != data_.latest || n <= data_.shown) {
        return;
    }
    data_.shown = n;
    ++data_.drawn;
    data_.outbox.push_back(messages::encode(messages::make(messages::Kind::ack, n)));
    wake();
}

void Screen::user(std::string_view line) {
    if (!control_ || host_ || finished()) return;
    if (!input::peer_action(line)) return;
    auto now = clock_();
    std::lock_guard lock(mu_);
    if (data_.shown == 0 || !data_.accepted) return;
    if (starts_with(line, "move ")) {
        if (data_.outbox.size() >= kMaxQueuedInput || now - data_.activity > kInputStale) return;
        // Consecutive pointer moves collapse into the newest one. Only a queued move is replaced:
        // other input whose text happens to contain " move " is never dropped.
        if (!data_.outbox.empty() && is_queued_move(data_.outbox.back())) data_.outbox.pop_back();
    } else if (data_.outbox.size() >= kMaxHeldInput) {
        finish_locked(tr(kInputLostText), codes::kDesktopInputLost);
        return;
    }
    data_.outbox.push_back(messages::encode(messages::input(data_.shown, line)));
    wake();
}

void Screen::resumed(qv::Instant now) {
    std::lock_guard lock(mu_);
    data_.activity = now;
}

bool Screen::expired(qv::Instant now) const {
    std::lock_guard lock(mu_);
    if (data_.accepted) return now - data_.activity > kQuietLimit;
    return now - created_ > kConsentLimit;
}

std::string Screen::code() const {
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return data_.code;
    if (!data_.accepted) return std::string(codes::kDesktopWaiting);
    if (host_) return std::string(control_ ? codes::kSharingControl : codes::kSharingView);
    return std::string(control_ ? codes::kDesktopControl : codes::kDesktopView);
}

std::string Screen::status() const {
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return data_.message;
    if (!data_.accepted) return std::string(tr(kWaitingText));
    std::string text = host_ ? tr("Stai condividendo") : tr("Desktop remoto");
    text += control_ ? tr(" · controllo · ") : tr(" · sola visione · ");
    // Italian keeps "immagini" for one frame too, as the status has always read; the
    // translations give each count its own form.
    text += counted("{n} immagini", "{n} immagini", data_.drawn);
    text += " · ";
    text += counted("{n} input", "{n} input", data_.inputs);
    return text;
}

void Screen::clipboard(bool on) {
    if (!host_ || !control_ || !clipboard_offered()) return;
    // Once off, the clipboard stays off for this desktop session.
    int expected = -1;
    if (on) {
        clipboard_wish_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    } else {
        clipboard_wish_.store(0, std::memory_order_release);
    }
    wake();
}

std::optional<bool> Screen::clipboard_wish() const {
    const int wish = clipboard_wish_.load(std::memory_order_acquire);
    if (wish < 0) return std::nullopt;
    return wish == 1;
}

Data Screen::snapshot() const {
    std::lock_guard lock(mu_);
    return data_;
}

size_t Screen::delivery_rate(qv::Instant now) const {
    size_t bytes = 0;
    for (const auto& [at, n] : data_.delivered) {
        if (now - at <= std::chrono::seconds(1)) bytes += n;
    }
    return bytes;
}

size_t Screen::window() const {
    const auto now = clock_();
    const double rtt = std::chrono::duration<double>(data_.min_rtt + kWindowSlack).count();
    // The rate the link showed, or the encoder's rate before anything was acknowledged.
    const double rate = std::max<double>(static_cast<double>(delivery_rate(now)),
                                         data_.delivered.empty() ? data_.rate * 125.0 : 0.0);
    return std::max(kMinWindow, static_cast<size_t>(rate * rtt));
}

void Screen::take_frames(std::vector<Frame>& out) {
    const size_t room = window();
    while (!data_.frames.empty()) {
        const size_t size = data_.frames.front().jpeg.size();
        // One frame may always be on its way, however large.
        if (!data_.flight.empty() && data_.in_flight + size > room) return;
        Frame frame = std::move(data_.frames.front());
        data_.frames.pop_front();
        data_.flight.push_back(Flight{frame.number, size, frame.at});
        data_.in_flight += size;
        data_.sent = frame.number;
        // The helper may encode the next picture: one is always ready behind the one sent.
        static const std::string go = helper_line(screen_records::Kind::go);
        data_.helper.push_back(go);
        out.push_back(std::move(frame));
    }
}

size_t Screen::acknowledge_video(uint64_t n, qv::Instant now) {
    size_t bytes = 0, frames = 0;
    while (!data_.flight.empty() && data_.flight.front().number <= n) {
        const Flight& f = data_.flight.front();
        bytes += f.size;
        data_.in_flight -= f.size;
        if (f.number == n) {
            const qv::Duration rtt = now - f.captured;
            data_.rtts.push_back(rtt);
            if (data_.min_rtt_at == qv::Instant{} || rtt <= data_.min_rtt ||
                now - data_.min_rtt_at > std::chrono::seconds(10)) {
                data_.min_rtt = rtt;
                data_.min_rtt_at = now;
            }
        }
        data_.flight.pop_front();
        ++frames;
    }
    data_.delivered.emplace_back(now, bytes);
    while (!data_.delivered.empty() &&
           now - data_.delivered.front().first > std::chrono::seconds(1)) {
        data_.delivered.pop_front();
    }
    return frames;
}

void Screen::decide_rate(qv::Instant now) {
    if (now - data_.rate_at < kRateStep) return;
    const double step = std::chrono::duration<double>(now - data_.rate_at).count();
    data_.rate_at = now;
    const double produced_kbps = static_cast<double>(data_.produced) * 8 / 1000 / step;
    int rate = data_.rate;
    if (data_.rtts.empty()) {
        // Nothing came back in this step: a link that has stalled with frames on it.
        if (!data_.flight.empty() && now - data_.flight.front().captured > kStall) {
            rate = static_cast<int>(rate * 0.7);
        }
    } else {
        // The quickest round trip of the step beyond the link's own: a queue that stands, which
        // a large frame alone (quick ones around it) does not make.
        const qv::Duration standing =
            *std::min_element(data_.rtts.begin(), data_.rtts.end()) - data_.min_rtt;
        // Down by a share, not to what got through: after a still spell, the last second's
        // delivery says nothing of the link.
        if (standing > kQueueing) {
            rate = static_cast<int>(rate * 0.85);
        } else if (standing < kCalm && produced_kbps > rate * 0.6) {
            rate = static_cast<int>(rate * 1.12);
        }
    }
    rate = std::clamp(rate, kMinRate, kMaxRate);
    data_.rtts.clear();
    data_.produced = 0;
    if (rate != data_.rate) {
        data_.rate = rate;
        data_.helper.push_back(
            helper_line(screen_records::Kind::rate, static_cast<uint64_t>(rate)));
        arrived_.notify_all();
    }
}

qv::Result<void> Screen::flush(channel::Channel& channel) {
    std::deque<std::string> queued;
    std::optional<Frame> frame;
    std::vector<Frame> frames;
    {
        std::lock_guard lock(mu_);
        if (finished_.load(std::memory_order_relaxed)) return {};
        if (host_) {
            if (data_.accepted && !data_.announced) {
                data_.announced = true;
                data_.outbox.push_back(messages::encode(
                    messages::make(video_ ? messages::Kind::ok_video : messages::Kind::ok)));
            }
            if (video_ && data_.announced) {
                const auto now = clock_();
                take_frames(frames);
                decide_rate(now);
                if (!frames.empty()) arrived_.notify_all();  // GO for the helper
                // A still screen sends nothing else: a sign of life now and then.
                if (frames.empty() && data_.outbox.empty() && now - data_.last_sent >= kStillBeat) {
                    data_.outbox.push_back(messages::encode(messages::make(messages::Kind::still)));
                }
                if (!frames.empty() || !data_.outbox.empty()) data_.last_sent = now;
            } else if (data_.announced && data_.sent == data_.acked && data_.pending) {
                frame = std::exchange(data_.pending, std::nullopt);
                data_.sent = frame->number;
            }
        }
        queued.swap(data_.outbox);
    }
    if (frame) frames.push_back(std::move(*frame));
    if (queued.empty() && frames.empty()) return {};

    // Everything queued leaves in as few writes as the channel can manage: the messages, then
    // each frame's announcement and its pieces.
    const std::string prefix = messages::envelope(id_, "");
    std::vector<std::string> texts;
    texts.reserve(queued.size() + frames.size());
    for (const auto& message : queued) texts.push_back(prefix + message);
    size_t pieces = 0;
    for (const auto& f : frames) {
        const auto head =
            video_ ? messages::make(messages::Kind::video_frame, f.number, f.jpeg.size(), f.key)
                   : messages::make(messages::Kind::frame, f.number, f.jpeg.size());
        texts.push_back(prefix + messages::encode(head));
        pieces += f.jpeg.size() / kPiece + 1;
    }
    std::vector<std::span<const std::byte>> out;
    out.reserve(texts.size() + pieces);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].size() > kMaxText) return qv::errc::invalid_data;
        out.push_back(as_bytes(texts[i]));
        if (i < queued.size()) continue;
        std::span<const std::byte> rest(frames[i - queued.size()].jpeg);
        while (!rest.empty()) {
            size_t n = std::min(rest.size(), kPiece);
            out.push_back(rest.first(n));
            rest = rest.subspan(n);
        }
    }
    return channel.send_all(out);
}

std::string_view end_body(std::string_view code, bool told) {
    static const std::string refused =
        messages::encode(messages::make(messages::Kind::end_refused));
    static const std::string no_input =
        messages::encode(messages::make(messages::Kind::end_no_input));
    static const std::string end = messages::encode(messages::make(messages::Kind::end));
    if (told && code == codes::kDesktopRefused) return refused;
    if (told && code == codes::kDesktopNoInput) return no_input;
    return end;
}

qv::Result<void> Screen::receive(std::string_view body, channel::Channel& channel) {
    using messages::Kind;
    const auto decoded = messages::decode(body);
    const std::optional<Kind> kind =
        decoded ? std::optional<Kind>(decoded->kind) : std::optional<Kind>();
    // A reason this computer does not know is an end all the same.
    if (kind == Kind::end || (!host_ && (kind == Kind::end_refused || kind == Kind::end_no_input ||
                                         kind == Kind::end_other))) {
        if (kind == Kind::end_refused)
            finish(tr(kRefusedThereText), codes::kDesktopRefusedThere);
        else if (kind == Kind::end_no_input)
            finish(tr(kNoInputThereText), codes::kDesktopNoInputThere);
        else
            finish(tr(kClosedByPeerText), codes::kDesktopClosedByPeer);
        return {};
    }
    if ((kind == Kind::ok || kind == Kind::ok_video) && !host_ && !finished()) {
        {
            std::lock_guard lock(mu_);
            if (data_.accepted) return qv::errc::invalid_data;
        }
        // The host chose video, which it does only for a viewer that offered it.
        if (kind == Kind::ok_video) video_.store(true, std::memory_order_release);
        accept();
        launch();
        return {};
    }
    // A frame header that does not parse reads nothing: the channel cannot stay in step.
    if (starts_with(body, "F ")) {
        if (video_ || kind != Kind::frame) return qv::errc::invalid_data;
        return receive_frame(*decoded, channel);
    }
    if (starts_with(body, "V ")) {
        if (!video_ || kind != Kind::video_frame) return qv::errc::invalid_data;
        return receive_video(*decoded, channel);
    }

    auto now = clock_();
    std::unique_lock lock(mu_);
    if (!data_.accepted || finished_.load(std::memory_order_relaxed)) return {};
    if (!kind) return qv::errc::invalid_data;
    const uint64_t n = decoded->values[0];
    switch (*kind) {
        case Kind::still:
            if (!video_) break;
            // The other side's sign of life on a still screen; the viewer answers it.
            data_.activity = now;
            if (!host_) {
                data_.outbox.push_back(messages::encode(messages::make(Kind::still)));
                wake();
            }
            return {};
        case Kind::key_request:
            if (!video_ || !host_) break;
            data_.helper.push_back(helper_line(screen_records::Kind::key_frame));
            arrived_.notify_all();
            return {};
        case Kind::ack:
            if (!host_) break;
            if (video_) {
                if (n > data_.sent || n <= data_.acked) break;
                data_.drawn += acknowledge_video(n, now);
                wake();  // room in the window
            } else if (n != data_.sent || n <= data_.acked) {
                break;
            } else {
                ++data_.drawn;  // the newest picture, shown
            }
            data_.acked = n;
            data_.activity = now;
            return {};
        case Kind::input:
            return receive_input(n, decoded->rest, now);
        case Kind::executed:
            if (host_ || !control_) break;
            data_.inputs = n;
            return {};
        default:
            break;
    }
    return qv::errc::invalid_data;
}

qv::Result<void> Screen::receive_frame(const messages::Message& header, channel::Channel& channel) {
    if (host_) return qv::errc::invalid_data;
    auto frame = read_frame(header, channel, clock_);
    if (!frame) return frame.error();
    if (finished()) return {};
    auto now = clock_();
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return {};
    if (!data_.accepted || frame->number <= data_.latest || !valid(frame->jpeg) || data_.pending) {
        return qv::errc::invalid_data;
    }
    data_.latest = frame->number;
    data_.activity = now;
    data_.pending = std::move(*frame);
    arrived_.notify_all();
    return {};
}

qv::Result<void> Screen::receive_video(const messages::Message& header, channel::Channel& channel) {
    if (host_) return qv::errc::invalid_data;
    auto frame = read_frame(header, channel, clock_);
    if (!frame) return frame.error();
    if (finished()) return {};
    auto now = clock_();
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return {};
    if (!data_.accepted || frame->number <= data_.latest) return qv::errc::invalid_data;
    const bool follows = frame->number == data_.latest + 1 && !data_.want_key;
    data_.latest = frame->number;
    data_.activity = now;
    if (!frame->key && !follows) {
        // A frame went missing: nothing decodes until the next key frame, asked for once.
        if (!data_.want_key)
            data_.outbox.push_back(messages::encode(messages::make(messages::Kind::key_request)));
        data_.want_key = true;
        wake();
        return {};
    }
    data_.want_key = false;
    if (data_.frames.size() >= kMaxViewerFrames) {
        // The helper has fallen far behind: start again from the next key frame.
        data_.frames.clear();
        data_.want_key = true;
        data_.outbox.push_back(messages::encode(messages::make(messages::Kind::key_request)));
        wake();
        return {};
    }
    data_.frames.push_back(std::move(*frame));
    arrived_.notify_all();
    return {};
}

qv::Result<void> Screen::receive_input(uint64_t n, std::string_view command, qv::Instant now) {
    if (!host_ || !control_) return qv::errc::invalid_data;
    auto action = input::peer_action(command);
    if (n == 0 || n > data_.sent) return action ? qv::Result<void>{} : qv::errc::invalid_data;
    if (!action) return qv::errc::invalid_data;
    // A pointer move counts only on the frame on screen while that capture is fresh: it is
    // dropped rather than moving the pointer late. Everything else the technician did is carried
    // out in order, however old the frame it was done on.
    const auto* pointer = std::get_if<input::Pointer>(&*action);
    const bool move = pointer && pointer->verb == input::Verb::move;
    if (move) {
        if (n != data_.acked) return {};
        // A video frame stays current until the next capture: a still screen sends none.
        bool fresh = video_ && n == data_.latest;
        for (const auto& [number, at] : data_.recent) {
            if (number == n + (video_ ? 1 : 0) && now - at < kInputFresh) fresh = true;
        }
        if (!fresh) return {};
    }
    const auto display = data_.display;
    if (!display) {
        finish_locked(tr(kInputFailedText), codes::kDesktopInputFailed);
        return {};
    }
    // Carried out by the injecting thread, so neither the lock nor the session loop ever waits on
    // the X server. Input still follows the frame state it was checked against: only the session
    // loop receives, and the injecting thread keeps the order. A move that cannot begin while its
    // capture is fresh, or finds the queue full, is not carried out and not counted; any other
    // command that cannot be carried out ends the session, so the technician learns of it.
    std::weak_ptr<Screen> self = weak_from_this();
    const auto limit = move ? std::chrono::duration_cast<qv::Duration>(kInputFresh)
                            : std::chrono::duration_cast<qv::Duration>(kInputDeliver);
    auto pending = input::inject(
        *action, input::Target{*display}, now + limit,
        [self, move](input::Outcome outcome) {
            auto screen = self.lock();
            if (!screen || (move && outcome == input::Outcome::dropped)) return;
            std::lock_guard relock(screen->mu_);
            if (outcome != input::Outcome::done) {
                screen->finish_locked(tr(kInputFailedText), codes::kDesktopInputFailed);
            } else if (!screen->finished_.load(std::memory_order_relaxed)) {
                screen->data_.inputs += 1;
                screen->data_.outbox.push_back(messages::encode(
                    messages::make(messages::Kind::executed, screen->data_.inputs)));
                screen->wake();
            }
        },
        clock_);
    if (!pending && !move) finish_locked(tr(kInputFailedText), codes::kDesktopInputFailed);
    return {};
}

}  // namespace qv::screen
