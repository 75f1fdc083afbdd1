// files::Transfers: the file transfers of one session, both ways, as one computer sees them.
// The session loop hands it what came from the other computer and asks it what to send next;
// the user's choices (send a file, accept, refuse, cancel) come in between. Time is a parameter
// throughout, so tests step it.
//
// An offered file waits for the receiving user's answer for at most kAnswerLimit. Once accepted
// its bytes go out in pieces, never more than a window ahead of what the receiver acknowledged;
// the window follows the delay the acknowledgements see, so a transfer fills the link without
// building a queue in front of the desktop session's frames and input. A transfer on which
// nothing moves for kStallLimit fails as stalled on either side; a receiver that is sent more or
// fewer bytes than offered, or bytes whose digest is not the file's, fails the transfer and
// keeps nothing. What ends one transfer never ends the session.
//
// Not thread-safe: one owner (the session loop), which shares progress() with others.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "core/src/files/messages.h"
#include "core/src/files/store.h"

namespace qv::files {

inline constexpr std::chrono::seconds kAnswerLimit{180};  // the receiving user's time to answer
inline constexpr std::chrono::seconds kStallLimit{30};    // without progress on a moving file
inline constexpr int kAckEvery = 2;  // pieces between acknowledgements (a window holds two)
inline constexpr uint64_t kMinWindow = 2 * kPieceLen;
// Beside a desktop session: smaller pieces, so that a frame waits behind less of a file.
inline constexpr size_t kPieceBesideDesktop = 8000;
inline constexpr uint64_t kMinWindowBesideDesktop = 2 * kPieceBesideDesktop;
inline constexpr uint64_t kStartWindowBesideDesktop = 8 * kPieceBesideDesktop;
inline constexpr uint64_t kStartWindow = 1024 * 1024;
// Well under what a resumable channel keeps for sending again after a lost link.
inline constexpr uint64_t kMaxWindow = 8 * 1024 * 1024;
inline constexpr size_t kMaxOpen = 8;  // transfers not yet ended, each way
// Ended transfers kept (for progress()) each way; older ones are forgotten, so a peer that
// offers file after file cannot make the list grow without end.
inline constexpr size_t kMaxKept = 64;

enum class Direction { outgoing, incoming };

enum class Phase {
    offered,    // outgoing: waiting for the other user's answer
    asking,     // incoming: waiting for this user's answer
    moving,     // the bytes travel
    ending,     // outgoing: every byte sent, waiting for the receiver to save it
    saved,      // the receiver saved it (incoming: as `saved_as`)
    refused,    // the receiving user said no (or did not answer in time: `timed_out`)
    cancelled,  // a user stopped it (`by_peer`: the other computer's user)
    failed,     // `failure` says why (`by_peer`: the other computer told)
};

struct Progress {
    uint64_t id = 0;
    Direction direction = Direction::outgoing;
    std::string name;  // outgoing: the file's own name; incoming: the safe name it will take
    uint64_t size = 0;
    uint64_t done = 0;  // bytes the receiver has
    Phase phase = Phase::offered;
    bool by_peer = false;
    bool timed_out = false;
    std::optional<Failure> failure;
    std::string saved_as;
    double bytes_per_second = 0;               // over the last seconds
    std::optional<std::chrono::seconds> left;  // at that rate
    bool ended() const { return phase >= Phase::saved; }
};

// One message for the channel: a text, and after a piece's text the piece's bytes.
struct Outbound {
    std::string text;
    std::vector<std::byte> piece;
};

class Transfers {
  public:
    explicit Transfers(std::filesystem::path download_folder);
    ~Transfers();
    Transfers(Transfers&&) noexcept;
    Transfers& operator=(Transfers&&) noexcept;

    // Offers the regular file at `path`: its number. A file that cannot be read, whose name is
    // not UTF-8 or longer than kMaxOfferedName bytes, or too many open transfers: an error, and
    // nothing is sent.
    qv::Result<uint64_t> send(const std::filesystem::path& path, qv::Instant now);
    // This user's answer to an incoming offer; false when there is no such offer waiting. An
    // accepted file whose space the disk cannot give fails as disk_full, told to both sides.
    bool accept(uint64_t id, qv::Instant now);
    bool refuse(uint64_t id);
    // Stops a transfer that has not ended; false otherwise.
    bool cancel(Direction direction, uint64_t id);

    // A transfer message from the other computer; `piece` is the binary message that followed a
    // piece's text. Messages about unknown or ended transfers are dropped (they cross a cancel).
    void receive(const TransferMessage& m, std::span<const std::byte> piece, qv::Instant now);

    // Appends what is due at `now`: answers, expiries and stalls, then pieces of up to `budget`
    // bytes in all, taken in turn from the moving files.
    void step(qv::Instant now, size_t budget, std::vector<Outbound>& out);
    // True when step would send a piece now (the loop then waits no longer than it must).
    bool ready() const;
    // Whether a desktop session shares the link: the files then keep a shorter queue, so that
    // its frames and input pass them.
    // A desktop session that begins also starts each file's window again from
    // kStartWindowBesideDesktop.
    void beside_desktop(bool on);

    // Every transfer of the session, oldest first.
    std::vector<Progress> progress() const;

  private:
    struct Out;
    struct In;
    void control(std::vector<Outbound>& out, bool answer, uint64_t id, TransferMessage::Kind kind,
                 std::optional<Failure> failure = std::nullopt);
    void on_ack(Out& t, uint64_t acked, qv::Instant now, std::vector<Outbound>& out);

    std::filesystem::path folder_;
    uint64_t next_id_ = 1;
    std::map<uint64_t, Out> out_;
    std::map<uint64_t, In> in_;
    std::vector<Outbound> queued_;  // answers waiting for the next step
    uint64_t turn_ = 0;             // the outgoing file whose piece goes next
    bool beside_desktop_ = false;
};

}  // namespace qv::files
