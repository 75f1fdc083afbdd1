#include "core/src/screen/screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "common/jpeg_markers.h"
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

}  // namespace

qv::Result<std::pair<uint64_t, std::string_view>> split(std::string_view text) {
    auto space = text.find(' ');
    if (space == std::string_view::npos) return qv::errc::invalid_data;
    auto number = parse_number(text.substr(0, space));
    if (!number) return qv::errc::invalid_data;
    return std::pair<uint64_t, std::string_view>{*number, text.substr(space + 1)};
}

bool valid(std::span<const std::byte> bytes) {
    size_t n = bytes.size();
    return n <= kMaxFrame && qv::jpeg_markers(bytes);
}

qv::Result<Frame> read_frame(std::string_view args, channel::Channel& channel, const Now& clock) {
    auto parts = split(args);
    if (!parts) return parts.error();
    auto length = parse_number(parts->second);
    if (!length || *length < kMinFrame || *length > kMaxFrame) return qv::errc::invalid_data;

    Frame frame{parts->first, {}};
    frame.jpeg.reserve(*length);
    const qv::Instant start = clock();
    const qv::Duration paused = channel.paused();
    while (frame.jpeg.size() < *length) {
        auto piece = channel.recv_view();
        if (!piece) return piece.error();
        size_t expected = std::min<size_t>(*length - frame.jpeg.size(), kPiece);
        if (piece->size() != expected) return qv::errc::invalid_data;
        if (clock() - start - (channel.paused() - paused) > kFrameLimit)
            return qv::errc::invalid_data;
        frame.jpeg.insert(frame.jpeg.end(), piece->begin(), piece->end());
    }
    return frame;
}

Screen::Screen(qv::u128 id, Side side, Access access, Now clock)
    : id_(id),
      host_(side == Side::host),
      control_(access == Access::control),
      clock_(std::move(clock)),
      created_(clock_()) {
    data_.activity = created_;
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

std::shared_ptr<Screen> Screen::create(qv::u128 id, Side side, Access access, Now clock) {
    return std::shared_ptr<Screen>(new Screen(id, side, access, std::move(clock)));
}

void Screen::launch() {
    auto self = shared_from_this();
    try {
        std::thread([self] {
            auto result = platform::run(self);
            if (result) {
                self->finish(kEndedText);
            } else {
                self->finish(std::string(kUnavailablePrefix) + result.error().message());
            }
        }).detach();
    } catch (const std::system_error& e) {
        finish(std::string(kUnavailablePrefix) + e.code().message());
    }
}

void Screen::finish_locked(std::string_view text) {
    if (finished_.load(std::memory_order_relaxed)) return;
    data_.message = std::string(text);
    finished_.store(true, std::memory_order_seq_cst);
    arrived_.notify_all();
    wake();
}

void Screen::finish(std::string_view text) {
    std::lock_guard lock(mu_);
    finish_locked(text);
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

qv::Result<void> Screen::capture(Bytes jpeg) {
    if (!host_ || !valid(jpeg)) return qv::errc::invalid_data;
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
    std::lock_guard lock(mu_);
    return std::exchange(data_.pending, std::nullopt);
}

std::optional<Frame> Screen::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, wait, [&] { return data_.pending || finished(); });
    return std::exchange(data_.pending, std::nullopt);
}

void Screen::displayed(uint64_t n) {
    if (host_) return;
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return;
    if (n != data_.latest || n <= data_.shown) return;
    data_.shown = n;
    data_.outbox.push_back("A " + std::to_string(n));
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
        finish_locked(kInputLostText);
        return;
    }
    data_.outbox.push_back("I " + std::to_string(data_.shown) + " " + std::string(line));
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

std::string Screen::status() const {
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed)) return data_.message;
    if (!data_.accepted) return std::string(kWaitingText);
    std::string text = host_ ? "Stai condividendo" : "Desktop remoto";
    text += control_ ? " · controllo · " : " · sola visione · ";
    text += std::to_string(host_ ? data_.acked : data_.shown);
    text += " immagini · ";
    text += std::to_string(data_.inputs);
    text += " input";
    return text;
}

Data Screen::snapshot() const {
    std::lock_guard lock(mu_);
    return data_;
}

qv::Result<void> Screen::flush(channel::Channel& channel) {
    std::deque<std::string> messages;
    std::optional<Frame> frame;
    {
        std::lock_guard lock(mu_);
        if (finished_.load(std::memory_order_relaxed)) return {};
        if (host_) {
            if (data_.accepted && !data_.announced) {
                data_.announced = true;
                data_.outbox.push_back("OK");
            }
            if (data_.announced && data_.sent == data_.acked && data_.pending) {
                frame = std::exchange(data_.pending, std::nullopt);
                data_.sent = frame->number;
            }
        }
        messages.swap(data_.outbox);
    }
    if (messages.empty() && !frame) return {};

    // Everything queued leaves in as few writes as the channel can manage: the messages, then
    // the frame's announcement and its pieces.
    const std::string prefix = "D " + qv::to_decimal(id_) + " ";
    std::vector<std::string> texts;
    texts.reserve(messages.size() + 1);
    for (const auto& message : messages) texts.push_back(prefix + message);
    if (frame) {
        texts.push_back(prefix + "F " + std::to_string(frame->number) + " " +
                        std::to_string(frame->jpeg.size()));
    }
    std::vector<std::span<const std::byte>> out;
    out.reserve(texts.size() + (frame ? frame->jpeg.size() / kPiece + 1 : 0));
    for (const auto& text : texts) {
        if (text.size() > kMaxText) return qv::errc::invalid_data;
        out.push_back(as_bytes(text));
    }
    if (frame) {
        std::span<const std::byte> rest(frame->jpeg);
        while (!rest.empty()) {
            size_t n = std::min(rest.size(), kPiece);
            out.push_back(rest.first(n));
            rest = rest.subspan(n);
        }
    }
    return channel.send_all(out);
}

qv::Result<void> Screen::receive(std::string_view message, channel::Channel& channel) {
    if (message == "END") {
        finish(kClosedByPeerText);
        return {};
    }
    if (message == "OK" && !host_ && !finished()) {
        {
            std::lock_guard lock(mu_);
            if (data_.accepted) return qv::errc::invalid_data;
        }
        accept();
        launch();
        return {};
    }
    if (starts_with(message, "F ")) return receive_frame(message.substr(2), channel);

    auto now = clock_();
    std::unique_lock lock(mu_);
    if (!data_.accepted || finished_.load(std::memory_order_relaxed)) return {};
    if (message.size() < 2) return qv::errc::invalid_data;
    auto head = message.substr(0, 2);
    auto rest = message.substr(2);
    if (head == "A ") {
        auto n = parse_number(rest);
        if (!n || !host_ || *n != data_.sent || *n <= data_.acked) return qv::errc::invalid_data;
        data_.acked = *n;
        data_.activity = now;
        return {};
    }
    if (head == "I ") return receive_input(rest, now);
    if (head == "E ") {
        auto n = parse_number(rest);
        if (host_ || !control_ || !n) return qv::errc::invalid_data;
        data_.inputs = *n;
        return {};
    }
    return qv::errc::invalid_data;
}

qv::Result<void> Screen::receive_frame(std::string_view args, channel::Channel& channel) {
    if (host_) return qv::errc::invalid_data;
    auto frame = read_frame(args, channel, clock_);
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

qv::Result<void> Screen::receive_input(std::string_view rest, qv::Instant now) {
    auto parts = split(rest);
    if (!parts) return parts.error();
    if (!host_ || !control_) return qv::errc::invalid_data;
    auto [n, command] = *parts;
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
        bool fresh = false;
        for (const auto& [number, at] : data_.recent) {
            if (number == n && now - at < kInputFresh) fresh = true;
        }
        if (!fresh) return {};
    }
    const auto display = data_.display;
    if (!display) {
        finish_locked(kInputFailedText);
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
        *action, input::Target{*display}, qv::now() + limit, [self, move](input::Outcome outcome) {
            auto screen = self.lock();
            if (!screen || (move && outcome == input::Outcome::dropped)) return;
            std::lock_guard relock(screen->mu_);
            if (outcome != input::Outcome::done) {
                screen->finish_locked(kInputFailedText);
            } else if (!screen->finished_.load(std::memory_order_relaxed)) {
                screen->data_.inputs += 1;
                screen->data_.outbox.push_back("E " + std::to_string(screen->data_.inputs));
                screen->wake();
            }
        });
    if (!pending && !move) finish_locked(kInputFailedText);
    return {};
}

}  // namespace qv::screen
