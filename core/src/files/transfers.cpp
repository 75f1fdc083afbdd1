/*
 * Runs all file transfers of a session as small state machines, without sending anything itself.
 * receive() takes the peer's messages and the user's calls change phases; their replies wait in
 * queued_ until step() hands them out, together with time-outs and new pieces. A file going out
 * passes from offered to moving, ending and saved, one coming in from asking to moving and saved,
 * and either can end early as refused, cancelled or failed. For a file going out, acknowledgements
 * drive a window that limits the bytes under way. Ended transfers stay listed for progress() until
 * newer ones push them out.
 */
#include "core/src/files/transfers.h"

#include <algorithm>

#include "common/utf8.h"
#include "core/src/files/names.h"

namespace qv::files {
namespace {

using Kind = TransferMessage::Kind;
using std::chrono::duration;
using std::chrono::milliseconds;

constexpr milliseconds kWindowStep{100};  // the window changes at most this often
constexpr milliseconds kHighQueue{30};    // acknowledgements this much later than the least
constexpr milliseconds kLowQueue{10};     // seen: the link is queueing / has room
// The same beside a desktop session, whose own rate control keeps 10 to 30 ms: the files give
// way first.
constexpr milliseconds kHighQueueBesideDesktop{15};
constexpr milliseconds kLowQueueBesideDesktop{6};
constexpr std::chrono::seconds kRateSpan{2};
// An offer the other side never answers is dropped a little after its user's time is up.
constexpr std::chrono::seconds kOfferLimit = kAnswerLimit + std::chrono::seconds(20);

// A step of length 0 marks bytes that are not UTF-8; returning there also keeps the loop from
// standing still.
bool valid_utf8(std::string_view s) {
    for (size_t at = 0; at < s.size();) {
        const auto step = qv::utf8::step(s, at);
        if (step.length == 0) return false;
        at += step.length;
    }
    return true;
}

// The rate of `samples` (time, bytes done) over their span, and the time the rest would take.
void rate_into(Progress& p, const std::deque<std::pair<qv::Instant, uint64_t>>& samples) {
    // One sample, or two at the same instant, give no rate, and `p` stays as it was.
    if (samples.size() < 2) return;
    const auto span = duration<double>(samples.back().first - samples.front().first).count();
    if (span <= 0) return;
    // From 0 bytes to 8,000,000 in 2 s is 4,000,000 bytes per second; with 12,000,000 bytes still
    // to go that makes 3 s. The 0.5 below rounds to the nearest second. The span ends at the
    // newest sample and not at the present, so a transfer that pauses goes on showing its last
    // rate.
    p.bytes_per_second = static_cast<double>(samples.back().second - samples.front().second) / span;
    if (p.bytes_per_second > 0)
        p.left = std::chrono::seconds(
            static_cast<int64_t>(static_cast<double>(p.size - p.done) / p.bytes_per_second + 0.5));
}

// The two newest samples stay even when they are old, so a slow transfer with seconds between
// samples still has a rate.
void sample(std::deque<std::pair<qv::Instant, uint64_t>>& samples, qv::Instant now, uint64_t done) {
    samples.emplace_back(now, done);
    while (samples.size() > 2 && now - samples.front().first > kRateSpan) samples.pop_front();
}

// Drops the oldest ended entries of `map` beyond kMaxKept.
template <typename Map>
void forget_oldest(Map& map) {
    // Open transfers are stepped over whatever their age, since they are still needed, so the map
    // can stay above kMaxKept while they last. A reference to an ended entry may dangle after this
    // call.
    for (auto it = map.begin(); map.size() > kMaxKept && it != map.end();) {
        if (it->second.p.ended())
            it = map.erase(it);
        else
            ++it;
    }
}

}  // namespace

// One file being sent. file.sent() counts the bytes read and handed out, p.done those the receiver
// acknowledged; the difference is under way and is what `window` limits. p.done never passes
// file.sent(), because on_ack() fails the transfer instead.
struct Transfers::Out {
    explicit Out(Outgoing f) : file(std::move(f)) {}
    Outgoing file;
    Progress p;
    qv::Instant offered_at{}, last_progress{};
    uint64_t window = kStartWindow;  // beside a desktop session: kStartWindowBesideDesktop
    std::deque<std::pair<uint64_t, qv::Instant>> sent_at;  // piece ends and when they went
    // The shortest delay seen in this transfer, taken as the link without a queue; anything above
    // it counts as queueing.
    std::optional<qv::Duration> least_delay;
    qv::Instant window_at{};
    std::deque<std::pair<qv::Instant, uint64_t>> samples;
};

// One file being received. `file` is set from the moment the user accepts until the transfer ends,
// and resetting it removes a partial file from the disk.
struct Transfers::In {
    Progress p;
    std::optional<Incoming> file;
    qv::Instant asked_at{}, last_piece{};
    uint64_t acked = 0;  // the last count this side acknowledged
    int unacked = 0;     // pieces since
    std::deque<std::pair<qv::Instant, uint64_t>> samples;
};

// The special members stand here because Out and In are complete types only in this file.
Transfers::Transfers(std::filesystem::path download_folder) : folder_(std::move(download_folder)) {}
Transfers::~Transfers() = default;
Transfers::Transfers(Transfers&&) noexcept = default;
Transfers& Transfers::operator=(Transfers&&) noexcept = default;

// Builds a message without a body and appends it to `out`. step() passes its own output so that
// the message leaves in the same call; the other methods pass queued_. The failure has a meaning
// only with Kind::fail.
void Transfers::control(std::vector<Outbound>& out, bool answer, uint64_t id, Kind kind,
                        std::optional<Failure> failure) {
    TransferMessage m;
    m.kind = kind;
    m.answer = answer;
    m.id = id;
    if (failure) m.failure = *failure;
    out.push_back({encode_transfer(m), {}});
}

// Offers a file and returns its number; no piece goes out before the peer accepts. The name is
// checked against the same length and UTF-8 rules that safe_name() applies at the other end, so an
// offer it would turn down for them is stopped here.
qv::Result<uint64_t> Transfers::send(const std::filesystem::path& path, qv::Instant now) {
    const auto open =
        std::count_if(out_.begin(), out_.end(), [](const auto& t) { return !t.second.p.ended(); });
    if (static_cast<size_t>(open) >= kMaxOpen) return qv::errc::invalid_data;
    auto file = Outgoing::open(path);
    if (!file) return file.error();
    if (file->name().empty() || file->name().size() > kMaxOfferedName || !valid_utf8(file->name()))
        return qv::errc::invalid_data;
    // The number is taken after the last check, so a failed call uses none up.
    const uint64_t id = next_id_++;
    Out t(std::move(*file));
    if (beside_desktop_) t.window = kStartWindowBesideDesktop;
    t.offered_at = t.last_progress = now;
    t.p.id = id;
    t.p.direction = Direction::outgoing;
    t.p.name = t.file.name();
    t.p.size = t.file.size();
    TransferMessage offer;
    offer.kind = Kind::offer;
    offer.id = id;
    offer.number = t.p.size;
    offer.name = t.p.name;
    queued_.push_back({encode_transfer(offer), {}});
    out_.emplace(id, std::move(t));
    forget_oldest(out_);
    return id;
}

// True means that the question was open and is now answered, not that bytes will come: if the file
// cannot be created, the transfer becomes failed, the peer is told, and the result is still true.
bool Transfers::accept(uint64_t id, qv::Instant now) {
    auto it = in_.find(id);
    if (it == in_.end() || it->second.p.phase != Phase::asking) return false;
    In& t = it->second;
    auto file = Incoming::open(folder_, t.p.name, t.p.size);
    if (!file) {
        // A used-up disk quota counts as a full disk, here and when a piece is written.
        const bool full = file.error() == std::error_code(ENOSPC, std::system_category()) ||
                          file.error() == std::error_code(EDQUOT, std::system_category());
        t.p.phase = Phase::failed;
        t.p.failure = full ? Failure::disk_full : Failure::io;
        control(queued_, true, id, Kind::fail, t.p.failure);
        return true;
    }
    t.file = std::move(*file);
    t.p.phase = Phase::moving;
    // The stall clock starts now; left at its default, the next step() could end the transfer at
    // once.
    t.last_piece = now;
    // The zero sample lets the first piece already give a rate.
    sample(t.samples, now, 0);
    control(queued_, true, id, Kind::accept);
    return true;
}

bool Transfers::refuse(uint64_t id) {
    auto it = in_.find(id);
    if (it == in_.end() || it->second.p.phase != Phase::asking) return false;
    it->second.p.phase = Phase::refused;
    control(queued_, true, id, Kind::refuse);
    return true;
}

// Both computers number their own files, so the same id can exist in both directions; `direction`
// picks the map and the sender or receiver form of the message.
bool Transfers::cancel(Direction direction, uint64_t id) {
    if (direction == Direction::outgoing) {
        auto it = out_.find(id);
        if (it == out_.end() || it->second.p.ended()) return false;
        it->second.p.phase = Phase::cancelled;
        control(queued_, false, id, Kind::cancel);
        return true;
    }
    auto it = in_.find(id);
    if (it == in_.end() || it->second.p.ended()) return false;
    it->second.p.phase = Phase::cancelled;
    it->second.file.reset();
    control(queued_, true, id, Kind::cancel);
    return true;
}

void Transfers::on_ack(Out& t, uint64_t acked, qv::Instant now, std::vector<Outbound>& out) {
    // An acknowledgement may repeat the last count but not go back, nor claim bytes that were not
    // sent yet. Either would make the count of bytes under way meaningless, so the transfer fails.
    if (acked < t.p.done || acked > t.file.sent()) {
        t.p.phase = Phase::failed;
        t.p.failure = Failure::size;
        control(out, false, t.p.id, Kind::fail, Failure::size);
        return;
    }
    // A repeated count does not refresh the stall clock, so a receiver that only repeats itself
    // still runs into the limit.
    if (acked > t.p.done) t.last_progress = now;
    t.p.done = acked;
    sample(t.samples, now, acked);
    // The delay of the newest piece this acknowledgement covers.
    std::optional<qv::Duration> delay;
    // With pieces ending at 32000, 64000 and 96000, a count of 64000 removes the first two, and
    // the delay is that of the second. An acknowledgement that reaches no new piece end gives no
    // delay and leaves the window alone.
    while (!t.sent_at.empty() && t.sent_at.front().first <= acked) {
        delay = now - t.sent_at.front().second;
        t.sent_at.pop_front();
    }
    if (delay) {
        // The minimum is updated before the queue is computed, so the queue is never negative.
        if (!t.least_delay || *delay < *t.least_delay) t.least_delay = *delay;
        // At most once a step, and beside a desktop session at most once a round trip, so
        // that each change is seen before the next.
        const qv::Duration step =
            beside_desktop_ ? std::max<qv::Duration>(kWindowStep, *t.least_delay) : kWindowStep;
        if (now - t.window_at >= step) {
            // The time is noted even when the window then stays the same, so the next decision is
            // also a full step away.
            t.window_at = now;
            const auto queue = *delay - *t.least_delay;
            // Bytes under way after this acknowledgement. The window grows only if they fill at
            // least half of it; otherwise something else, such as the budget, is holding the file
            // back, and a larger window would say nothing about the link.
            const uint64_t in_flight = t.file.sent() - acked;
            const auto high = beside_desktop_ ? kHighQueueBesideDesktop : kHighQueue;
            const auto low = beside_desktop_ ? kLowQueueBesideDesktop : kLowQueue;
            // Without a desktop session, a least delay of 40 ms and a delay of 75 ms make a queue
            // of 35 ms, above 30, so a window of 1,000,000 shrinks to 850,000. At 45 ms the queue
            // is 5 ms, below 10, and it may grow to 1,250,000. Between the two limits it is left
            // as it is.
            if (queue > high) {
                const uint64_t least = beside_desktop_ ? kMinWindowBesideDesktop : kMinWindow;
                t.window = std::max(least, t.window * 85 / 100);
            } else if (queue < low && in_flight * 2 >= t.window) {
                // Beside a desktop session an eighth more at a time, else a quarter more.
                t.window =
                    std::min(kMaxWindow, beside_desktop_ ? t.window * 9 / 8 : t.window * 5 / 4);
            }
        }
    }
}

// Handles one parsed message; `piece` is used only with Kind::piece. The answer flag selects the
// map: answers concern files this side sends, the others files it receives. Messages for an
// unknown or ended transfer are dropped silently, because pieces and answers may still be on their
// way when one side stops.
void Transfers::receive(const TransferMessage& m, std::span<const std::byte> piece,
                        qv::Instant now) {
    if (m.answer) {
        auto it = out_.find(m.id);
        if (it == out_.end() || it->second.p.ended()) return;
        Out& t = it->second;
        switch (m.kind) {
            case Kind::accept:
                // A second ACCEPT is ignored, so it cannot restart the clocks or bring a later
                // phase back to moving.
                if (t.p.phase != Phase::offered) return;
                t.p.phase = Phase::moving;
                // Both clocks start here: the time spent waiting for the user counts neither as a
                // stall nor as a window step.
                t.last_progress = t.window_at = now;
                sample(t.samples, now, 0);
                return;
            case Kind::refuse:
                if (t.p.phase == Phase::offered) t.p.phase = Phase::refused, t.p.by_peer = true;
                return;
            case Kind::ack:
                // Acknowledgements still count after END was sent, since the last pieces may be
                // unconfirmed at that moment.
                if (t.p.phase == Phase::moving || t.p.phase == Phase::ending)
                    on_ack(t, m.number, now, queued_);
                return;
            case Kind::done:
                // DONE has a meaning only once END has gone out; before that it changes nothing.
                if (t.p.phase == Phase::ending) {
                    t.p.phase = Phase::saved;
                    t.p.done = t.p.size;
                }
                return;
            case Kind::cancel:
                // A cancel or failure from the peer is not answered, so the two sides cannot go on
                // ending the same transfer at each other.
                t.p.phase = Phase::cancelled;
                t.p.by_peer = true;
                return;
            case Kind::fail:
                t.p.phase = Phase::failed;
                t.p.failure = m.failure;
                t.p.by_peer = true;
                return;
            default:
                return;
        }
    }
    if (m.kind == Kind::offer) {
        const auto open = std::count_if(in_.begin(), in_.end(),
                                        [](const auto& t) { return !t.second.p.ended(); });
        if (in_.count(m.id)) return;  // a number already used: not a new file
        // The entry is stored even when the offer is turned down below, so that the user can see
        // it and a repeat of its number is ignored.
        In t;
        t.p.id = m.id;
        t.p.direction = Direction::incoming;
        t.p.size = m.number;
        t.asked_at = now;
        auto name = safe_name(m.name);
        // Too many open transfers lead to a refusal without asking the user. A name that cannot be
        // used takes precedence and is reported as a failure, so the sender learns the reason.
        if (!name || static_cast<size_t>(open) >= kMaxOpen) {
            t.p.phase = name ? Phase::refused : Phase::failed;
            if (!name) t.p.failure = Failure::name;
            t.p.name = name ? *name : "";
            if (name)
                control(queued_, true, m.id, Kind::refuse);
            else
                control(queued_, true, m.id, Kind::fail, Failure::name);
        } else {
            // From here on only the cleaned name is kept; accept() saves the file under it.
            t.p.name = *name;
            t.p.phase = Phase::asking;
        }
        in_.emplace(m.id, std::move(t));
        forget_oldest(in_);
        return;
    }
    auto it = in_.find(m.id);
    if (it == in_.end() || it->second.p.ended()) return;
    In& t = it->second;
    // Ends the transfer from this side: the partial file goes and the peer is told why. It serves
    // both broken rules, such as a piece before the user accepted, and disk errors.
    auto fail = [&](Failure f) {
        t.p.phase = Phase::failed;
        t.p.failure = f;
        t.file.reset();
        control(queued_, true, m.id, Kind::fail, f);
    };
    switch (m.kind) {
        case Kind::piece: {
            if (t.p.phase != Phase::moving || !t.file) return fail(Failure::size);
            auto written = t.file->write(piece);
            if (!written) {
                const auto& e = written.error();
                // write() gives invalid_data when the piece would pass the announced size, so this
                // is the sender's error and not the disk's.
                if (qv::is(e, qv::errc::invalid_data)) return fail(Failure::size);
                const bool full = e == std::error_code(ENOSPC, std::system_category()) ||
                                  e == std::error_code(EDQUOT, std::system_category());
                return fail(full ? Failure::disk_full : Failure::io);
            }
            t.p.done = t.file->received();
            t.last_piece = now;
            sample(t.samples, now, t.p.done);
            // Acknowledging in groups saves messages. The last byte is always acknowledged at
            // once, or a tail of fewer than kAckEvery pieces would stay unconfirmed.
            if (++t.unacked >= kAckEvery || t.p.done == t.p.size) {
                t.unacked = 0;
                t.acked = t.p.done;
                TransferMessage ack;
                ack.kind = Kind::ack;
                ack.answer = true;
                ack.id = m.id;
                ack.number = t.acked;
                queued_.push_back({encode_transfer(ack), {}});
            }
            return;
        }
        case Kind::end: {
            if (t.p.phase != Phase::moving || !t.file) return fail(Failure::size);
            // finish() gives the same error for missing bytes and for a wrong digest, so the count
            // is checked first to tell the peer which it was. An empty file passes with 0 of 0
            // bytes and no piece at all.
            if (t.file->received() != t.p.size) return fail(Failure::size);
            // After this call the name is taken or the file is dropped. Errors other than
            // invalid_data come from flushing or linking and are reported as io.
            auto saved = t.file->finish(m.digest);
            t.file.reset();
            if (!saved)
                return fail(qv::is(saved.error(), qv::errc::invalid_data) ? Failure::digest
                                                                          : Failure::io);
            t.p.phase = Phase::saved;
            t.p.saved_as = *saved;
            // DONE follows only after the file stands under its final name, so the sender's
            // "saved" can rely on it.
            control(queued_, true, m.id, Kind::done);
            return;
        }
        case Kind::cancel:
            t.p.phase = Phase::cancelled;
            t.p.by_peer = true;
            t.file.reset();
            return;
        case Kind::fail:
            t.p.phase = Phase::failed;
            t.p.failure = m.failure;
            t.p.by_peer = true;
            t.file.reset();
            return;
        default:
            return;
    }
}

// To be called regularly, also when ready() is false, because the time limits are checked nowhere
// else. Waiting messages go first, then time-outs, then pieces. `budget` limits the piece bytes
// alone; with 0 the control messages still go out.
void Transfers::step(qv::Instant now, size_t budget, std::vector<Outbound>& out) {
    for (auto& q : queued_) out.push_back(std::move(q));
    queued_.clear();
    for (auto& [id, t] : in_) {
        // The user's silence counts as a refusal; timed_out keeps it apart from a refusal by hand.
        if (t.p.phase == Phase::asking && now - t.asked_at >= kAnswerLimit) {
            t.p.phase = Phase::refused;
            t.p.timed_out = true;
            control(out, true, id, Kind::refuse);
        } else if (t.p.phase == Phase::moving && now - t.last_piece >= kStallLimit) {
            t.p.phase = Phase::failed;
            t.p.failure = Failure::stalled;
            t.file.reset();
            control(out, true, id, Kind::fail, Failure::stalled);
        }
    }
    for (auto& [id, t] : out_) {
        if (t.p.phase == Phase::offered && now - t.offered_at >= kOfferLimit) {
            t.p.phase = Phase::refused;
            t.p.timed_out = true;
            control(out, false, id, Kind::cancel);
        } else if ((t.p.phase == Phase::moving || t.p.phase == Phase::ending) &&
                   now - t.last_progress >= kStallLimit) {
            t.p.phase = Phase::failed;
            t.p.failure = Failure::stalled;
            control(out, false, id, Kind::fail, Failure::stalled);
        }
    }
    // Pieces, one file after another in turn, while the budget and each file's window allow.
    size_t spent = 0;
    // Each round offers every file one piece, and rounds repeat while one was sent and budget
    // remains. The budget is checked before a piece, so the last may pass it: 50,000 with pieces
    // of 32,000 lets two go, 64,000 bytes in all.
    for (bool any = true; any && spent < budget;) {
        any = false;
        std::vector<uint64_t> order;
        // The round begins after the file served last, also across calls, so a small budget does
        // not favour the lowest number. With files 3, 5 and 8 and turn_ at 5 the order is 8, 3, 5.
        // It is copied first because turn_ changes during the round.
        for (auto it = out_.upper_bound(turn_); it != out_.end(); ++it) order.push_back(it->first);
        for (auto it = out_.begin(); it != out_.end() && it->first <= turn_; ++it)
            order.push_back(it->first);
        for (uint64_t id : order) {
            if (spent >= budget) break;
            Out& t = out_.at(id);
            // The window too is checked before the piece, so the bytes under way can exceed it by
            // less than one piece.
            if (t.p.phase != Phase::moving || t.file.sent() - t.p.done >= t.window) continue;
            turn_ = id;
            Outbound o;
            o.piece.resize(beside_desktop_ ? kPieceBesideDesktop : kPieceLen);
            auto n = t.file.read(o.piece);
            // A file that became shorter can no longer match its offer and is reported as size;
            // any other read error is io.
            if (!n) {
                t.p.phase = Phase::failed;
                t.p.failure =
                    qv::is(n.error(), qv::errc::unexpected_eof) ? Failure::size : Failure::io;
                control(out, false, id, Kind::fail, t.p.failure);
            } else if (*n == 0) {
                // A read of 0 means that all offered bytes went out. The phase leaves moving
                // below, so the digest is finished only once, and the file takes no further part
                // in the rounds.
                TransferMessage end;
                end.kind = Kind::end;
                end.id = id;
                end.digest = t.file.finish();
                out.push_back({encode_transfer(end), {}});
                t.p.phase = Phase::ending;
            } else {
                // The read may have filled only part of the buffer; the announced length and the
                // body must agree. Both travel in one Outbound, so no other message can come
                // between them.
                o.piece.resize(*n);
                TransferMessage head;
                head.kind = Kind::piece;
                head.id = id;
                head.number = *n;
                o.text = encode_transfer(head);
                // sent() is already past this piece, so the entry holds the piece's end, which
                // on_ack() compares with the acknowledged count.
                t.sent_at.emplace_back(t.file.sent(), now);
                spent += *n;
                out.push_back(std::move(o));
                any = true;
            }
        }
    }
}

// Turning this on cuts larger windows down to the start value at once; a file with more under way
// then waits for acknowledgements. Turning it on again changes nothing, and turning it off leaves
// the windows to grow from where they are.
void Transfers::beside_desktop(bool on) {
    if (on && !beside_desktop_)
        for (auto& [id, t] : out_) t.window = std::min(t.window, kStartWindowBesideDesktop);
    beside_desktop_ = on;
}

// Whether step() would have something to send now, by the same window test that step() uses. It
// knows nothing of time limits, so false does not mean that step() can be left out.
bool Transfers::ready() const {
    if (!queued_.empty()) return true;
    return std::any_of(out_.begin(), out_.end(), [](const auto& e) {
        const Out& t = e.second;
        return t.p.phase == Phase::moving && t.file.sent() - t.p.done < t.window;
    });
}

// Files going out come first, then those coming in, ended ones included. For a file going out the
// bytes done are the acknowledged ones. The rate is written into the returned copy and only while
// pieces move, so the stored state stays untouched.
std::vector<Progress> Transfers::progress() const {
    std::vector<Progress> all;
    for (const auto& [id, t] : out_) {
        all.push_back(t.p);
        if (t.p.phase == Phase::moving) rate_into(all.back(), t.samples);
    }
    for (const auto& [id, t] : in_) {
        all.push_back(t.p);
        if (t.p.phase == Phase::moving) rate_into(all.back(), t.samples);
    }
    return all;
}

}  // namespace qv::files
