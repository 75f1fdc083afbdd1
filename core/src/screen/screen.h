// screen::Screen: one desktop-sharing session between the two computers of a peer session. The
// host side (the shared desktop) takes JPEG frames from the screen helper and sends them one at a
// time, executing the input that comes back; the viewer side hands received frames to its helper,
// acknowledges each one once drawn and forwards the technician's input. The Screen owns the
// desktop messages, the frame transfer, the flow control, every time-out and the status text.
//
// A video session (both computers offer H.264; the host says "OK h264" in place of "OK") carries
// every frame the helper encodes, in order: "V n len K|P" and its pieces, several in flight within
// a window; the viewer acknowledges each frame drawn ("A n", for those before it too), asks for a
// key frame after a gap ("K"), and both sides say "S" on a still screen, which sends no frames.
//
// Ownership: always held through std::shared_ptr (made by Screen::create only), shared by the
// peer state, the session loop, and the launch and reader threads of the helper bridge; freed
// when the last holder lets go.
//
// Threads and what each may call:
//   session loop (the only user of the channel):  receive, flush, expired, finish, status,
//                                                 launch (host side, right after create), id,
//                                                 finished
//   command threads (command surface, front-end):  create, finish, status, finished, id
//   session loop, also:                            wake_fd, drain_wake
//   launch thread (bridge poll loop):              next, finished
//   reader thread (bridge, helper output):         select, accept, capture, displayed, user,
//                                                 finish, finished
//   injecting thread (host input, once carried out): counts it or finishes
//
// Locking: one mutex per Screen guards Data. It is never held while sending on or receiving from
// the channel (receive reads a frame before taking it, flush sends after releasing it), nor
// across a pipe write, a sleep or X I/O: a host input command is checked under it and handed to
// the injecting thread (input/injector.h, whose queue lock is taken for that moment), which takes
// it again to count the command once carried out, or to finish when it failed. The Screen takes
// no other lock; callers may hold the peer state's lock while calling create, finish and status
// (lock order: peer state, then Screen, then the injection queue). `finished` may be
// read without the lock as a quick test; the checks made under the lock are the ones that decide.
//
// The session loop's use, all on its own thread: the host side makes its Screen with create(id,
// Side::host, access) on "ASK VIEW"/"ASK CONTROL" and calls launch() at once (the viewer side is
// made by the command surface and launched by receive on "OK"). Each turn: if expired(now), finish
// with kExpiredText; then if finished(), send "D id END", take status() as the peer status and drop
// the Screen; otherwise flush(channel), whose error ends the peer session. A body "D id BODY" for
// this id goes to receive(BODY, channel), whose error ends the peer session; a frame header "F ..."
// of no current session is read and dropped with read_frame. id() is the number in those messages.
// Resetting the peer state calls finish with the caller's text.
//
// Time: every limit reads the clock passed to create (the monotonic clock unless a test drives
// one), except expired, which takes the caller's now.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "common/i18n.h"
#include "common/number.h"
#include "common/random.h"
#include "common/result.h"
#include "common/status_codes.h"
#include "core/src/screen/messages.h"

namespace qv::channel {
class Channel;
}

namespace qv::screen {

// Limits of a desktop session.
inline constexpr size_t kMaxFrame = 900000;        // bytes of one JPEG frame
inline constexpr size_t kMaxVideoFrame = 2000000;  // bytes of one H.264 frame
inline constexpr size_t kMinFrame = 4;             // bytes announced by a frame header, at least
inline constexpr size_t kPiece = 32000;            // bytes per binary channel message of a frame
inline constexpr size_t kMaxText = 2000;       // bytes of one desktop message with its "D id " part
inline constexpr size_t kRecent = 12;          // host: captures remembered for input freshness
inline constexpr size_t kMaxQueuedInput = 32;  // viewer: pointer moves are dropped at this many
inline constexpr size_t kMaxHeldInput = 4096;  // viewer: beyond this, input cannot be delivered
inline constexpr std::chrono::seconds kFrameLimit{6};          // header to last piece
inline constexpr std::chrono::seconds kQuietLimit{10};         // accepted: without progress
inline constexpr std::chrono::seconds kConsentLimit{150};      // waiting: since create
inline constexpr std::chrono::milliseconds kInputFresh{1500};  // host: capture age for a move
inline constexpr std::chrono::seconds kInputStale{2};          // viewer: last frame age for a move
// Host: how long typed text, keys and clicks may wait for a busy display server before the
// desktop session ends as unable to deliver them.
inline constexpr std::chrono::seconds kInputDeliver{30};

// Video sessions (H.264, between two computers that both offer it). Frames go out while the bytes
// in flight fit a window of the rate (the measured delivery rate, or the encoder's if higher)
// times the link's own round trip and a margin; the rate asked of the encoder follows the link:
// down when a queue stands on it (even the quickest round trip of a step exceeds the link's own),
// up while the screen is busy and no queue stands.
inline constexpr size_t kMinWindow = 32 * 1024;               // bytes in flight, at least
inline constexpr std::chrono::milliseconds kWindowSlack{30};  // window: round trip plus this
inline constexpr std::chrono::milliseconds kRateStep{250};    // between rate decisions
inline constexpr std::chrono::milliseconds kQueueing{30};     // standing queue that slows
inline constexpr std::chrono::milliseconds kCalm{10};         // queue under which it may speed up
inline constexpr std::chrono::milliseconds kStall{1000};      // nothing acknowledged: slows
inline constexpr int kStartRate = 4000;                       // kbit/s
inline constexpr int kMinRate = 250;
inline constexpr int kMaxRate = 16000;
inline constexpr std::chrono::seconds kStillBeat{2};  // a still screen's sign of life
inline constexpr size_t kMaxViewerFrames = 64;        // viewer: frames waiting for the helper

// Status texts.
inline constexpr std::string_view kWaitingText = N_("Desktop · in attesa di consenso locale");
inline constexpr std::string_view kClosedByPeerText = N_("Desktop chiuso dall’altro computer");
inline constexpr std::string_view kInputFailedText =
    N_("Input non disponibile · verifica Accessibilità e monitor");
inline constexpr std::string_view kUnavailablePrefix = N_("Desktop non disponibile · ");
inline constexpr std::string_view kEndedText = N_("Desktop terminato");
inline constexpr std::string_view kPermissionsText =
    N_("Controlla i permessi di condivisione del Mac");
// The helper found no way to inject input (on X11: no display, or no XTEST extension).
inline constexpr std::string_view kAccessibilityText = N_(
    "Controllo non disponibile · il server grafico non accetta input simulato (estensione XTEST)");
// Linux desktops: the system's own sharing dialog refused after the customer's consent, and a
// Wayland desktop (GNOME, KDE, wlroots) that offers no remote keyboard and mouse.
inline constexpr std::string_view kRefusedBySystemText =
    N_("Condivisione rifiutata nella finestra di sistema");
inline constexpr std::string_view kNoRemoteInputText =
    N_("Questo desktop non offre tastiera e mouse remoti · solo visione possibile");
// What the technician reads when a protocol-2 customer's computer names why its desktop ended.
inline constexpr std::string_view kRefusedThereText =
    N_("Il sistema del cliente ha rifiutato la condivisione dello schermo");
inline constexpr std::string_view kNoInputThereText =
    N_("Il desktop del cliente non accetta tastiera e mouse remoti · prova «Guarda lo schermo»");
inline constexpr std::string_view kExpiredText = N_("Desktop scaduto o senza risposta");
inline constexpr std::string_view kEndedLocallyText = N_("Desktop terminato localmente");
inline constexpr std::string_view kInputLostText =
    N_("Input non consegnato all’altro computer · desktop terminato");

// The feature word of computers that name why a desktop ended ("END REFUSED", "END NOINPUT").
inline constexpr std::string_view kEndReasonFeature = "END_REASON";
// The body that ends a desktop session whose state word is `code`: "END", or with a reason for a
// viewer that offered kEndReasonFeature (`told`) when the customer's system refused the share or
// has no remote input.
std::string_view end_body(std::string_view code, bool told);

// The end of a desktop session this computer is: the host shares its desktop, the viewer shows it.
enum class Side { host, viewer };
// What the technician at the viewer may do: watch, or also control the host's desktop.
enum class Access { view, control };
// How the desktop travels: a JPEG of the whole screen at a time, or an H.264 video stream.
enum class Codec { jpeg, h264 };

using Now = std::function<qv::Instant()>;
using Bytes = std::vector<std::byte>;

struct Frame {
    uint64_t number = 0;
    Bytes jpeg;        // the JPEG, or in a video session the H.264 frame
    bool key = false;  // video: a key frame, which decodes on its own
    qv::Instant at{};  // video host: when the helper gave it
};

// Video host: a frame on its way, until acknowledged. Its round trip counts from when the helper
// gave it, so that time spent waiting for room in the window counts as queueing too.
struct Flight {
    uint64_t number = 0;
    size_t size = 0;
    qv::Instant captured{};
};

// Everything of a Screen that changes, guarded by its mutex.
struct Data {
    std::deque<std::pair<uint64_t, qv::Instant>> recent;  // host: last captures, oldest first
    std::deque<std::string> outbox;   // desktop messages waiting for flush, oldest first
    std::string message;              // the final status text
    std::string code;                 // its state word (common/status_codes.h)
    std::optional<Frame> pending;     // host: newest capture not sent; viewer: newest not shown
    std::optional<uint32_t> display;  // host: the display the helper reported
    qv::Instant activity{};           // last sign of progress
    uint64_t latest = 0;              // host: newest capture; viewer: newest received frame
    uint64_t shown = 0;               // viewer: newest frame the helper displayed
    uint64_t sent = 0;                // host: frame sent last
    uint64_t acked = 0;               // host: frame acknowledged last
    // Pictures the technician saw: viewer, frames displayed; host, frames the viewer confirmed.
    // Frame numbers count captures, of which a slow link shows fewer.
    uint64_t drawn = 0;
    uint64_t inputs = 0;     // host: commands executed; viewer: the count the host reported
    bool accepted = false;   // host: consent given, helper streams; viewer: the host said "OK"
    bool announced = false;  // host: "OK" queued

    // Video sessions only.
    std::deque<Frame> frames;        // host: captures not sent; viewer: not handed to the helper
    std::deque<Flight> flight;       // host: sent and not acknowledged, oldest first
    std::deque<std::string> helper;  // host: commands for the helper ("GO", "KEY", "RATE n")
    std::deque<std::pair<qv::Instant, size_t>> delivered;  // host: acknowledged bytes, last second
    std::deque<qv::Duration> rtts;  // host: round trips measured since the last rate decision
    size_t in_flight = 0;           // host: bytes
    int rate = kStartRate;          // host: kbit/s asked of the encoder
    size_t produced = 0;            // host: bytes captured since the last rate decision
    qv::Duration min_rtt{};         // host: smallest round trip of the last ten seconds
    qv::Instant min_rtt_at{};
    qv::Instant rate_at{};    // host: last rate decision
    qv::Instant last_sent{};  // host: last message of this session sent
    bool want_key = false;    // viewer: a frame went missing; waiting for a key frame
};

class Screen : public std::enable_shared_from_this<Screen> {
  public:
    // A new session in the waiting state; `clock` is read for every time the Screen notes.
    static std::shared_ptr<Screen> create(qv::u128 id, Side side, Access access,
                                          Now clock = qv::now, Codec codec = Codec::jpeg);

    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    qv::u128 id() const { return id_; }
    bool host() const { return host_; }
    bool control() const { return control_; }
    // A video session: the host's from create, the viewer's from the host's "OK h264".
    bool video() const { return video_.load(std::memory_order_acquire); }
    qv::Instant created() const { return created_; }
    // Set once by finish; read without the lock (acquire).
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    // Starts a detached launch thread (holding its own reference) that runs the helper bridge and
    // then finishes the Screen with "Desktop terminato", or with "Desktop non disponibile · " and
    // the error's description when the bridge fails. Returns at once. If the thread cannot be
    // made, the Screen is finished with the unavailable text at once.
    void launch();

    // Session loop: one desktop message (the body after "D id "). May read the frame bytes that
    // follow a frame header from `channel` (before taking the lock). Protocol violations give
    // invalid-data, which ends the peer session; channel errors pass unchanged.
    qv::Result<void> receive(std::string_view message, channel::Channel& channel);
    // Session loop, every turn: sends the queued messages and, on the host side, at most one frame
    // (only while no frame is in flight). Cheap when there is nothing to send.
    qv::Result<void> flush(channel::Channel& channel);
    // True when accepted and without progress for more than 10 seconds, or still waiting more
    // than 150 seconds after create.
    bool expired(qv::Instant now) const;
    // The peer session's channel came back after `paused` without a link: the pause is no lack of
    // progress, so the quiet limit counts from now.
    void resumed(qv::Instant now);
    // Ends the session; the first text wins, later calls do nothing. Never fails.
    void finish(std::string_view text, std::string_view code);
    // The final text once finished, else the running or waiting text.
    std::string status() const;
    // The state word of status() (common/status_codes.h).
    std::string code() const;

    // Consent given (host: from the helper; viewer: on "OK").
    void accept();
    // Host: the display number the helper reported.
    void select(uint32_t display);
    // Host: a frame from the helper. Not a JPEG (screen::valid) or not the host side: invalid-data,
    // nothing changes. A newer capture replaces one that waits. Takes the bytes over (no copy).
    qv::Result<void> capture(Bytes jpeg);
    // Host of a video session: one encoded frame from the helper, sent after those before it.
    // Empty, over kMaxVideoFrame or not a video host: invalid-data, nothing changes.
    qv::Result<void> capture_video(Bytes frame, bool key);
    // Host of a video session: the next command for the helper, waiting up to `wait`.
    std::optional<std::string> helper_command(std::chrono::milliseconds wait);
    // Viewer: takes the newest received frame not yet handed to the helper (in a video session,
    // the oldest: every frame is decoded).
    std::optional<Frame> next();
    // next(), waiting up to `wait` for a frame to arrive (or the Screen to finish).
    std::optional<Frame> next(std::chrono::milliseconds wait);

    // Readable while flush may have something new to send (a capture, an acknowledgement, input,
    // consent, the end), for the session loop to wait on beside the channel; -1 when no pipe could
    // be made (the loop's rounds then find the work on their own). Session loop only.
    int wake_fd() const { return wake_read_.get(); }
    // Empties it; flush then sends what was signalled until now. Session loop only.
    void drain_wake();
    // Viewer of a video session: the helper could not decode a frame; asks the host for a key
    // frame and drops what comes before it.
    void need_key();
    // Viewer: the helper drew frame n; queues its acknowledgement when n is the newest frame.
    void displayed(uint64_t n);
    // Viewer: one line from the helper; queued as input when control is granted, a frame has been
    // shown and the line parses. A pointer move is dropped while 32 messages wait or the last
    // frame is over 2 seconds old (the pointer is shown where the technician sees it, never late);
    // typed text, keys and clicks are never dropped: should 4096 wait, the session cannot deliver
    // them and ends with kInputLostText.
    void user(std::string_view line);

    // A copy of the guarded state, for status views and tests.
    Data snapshot() const;

    // Host of a control session whose both computers offer the shared clipboard: the consent
    // asks about it too. Set before launch.
    void offer_clipboard() { clipboard_offered_.store(true, std::memory_order_release); }
    bool clipboard_offered() const { return clipboard_offered_.load(std::memory_order_acquire); }
    // Host: the customer's answer about the clipboard (reader thread): shared with the consent,
    // or switched off later. The session loop acts on it.
    void clipboard(bool on);
    // What the customer last said about the clipboard; nothing until then.
    std::optional<bool> clipboard_wish() const;

  private:
    Screen(qv::u128 id, Side side, Access access, Now clock, Codec codec);

    qv::Result<void> receive_frame(const messages::Message& header, channel::Channel& channel);
    qv::Result<void> receive_video(const messages::Message& header, channel::Channel& channel);
    // Called with the lock held: video host bookkeeping.
    void take_frames(std::vector<Frame>& out);
    // Gives the number of frames the acknowledgement of `n` covers.
    size_t acknowledge_video(uint64_t n, qv::Instant now);
    void decide_rate(qv::Instant now);
    size_t window() const;
    size_t delivery_rate(qv::Instant now) const;  // bytes per second
    // Called with the lock held.
    qv::Result<void> receive_input(uint64_t n, std::string_view command, qv::Instant now);
    void finish_locked(std::string_view text, std::string_view code);
    void wake();  // any thread: signals wake_fd

    const qv::u128 id_;
    const bool host_;
    const bool control_;
    std::atomic<bool> video_;
    const Now clock_;
    const qv::Instant created_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> clipboard_offered_{false};
    std::atomic<int> clipboard_wish_{-1};  // -1 nothing said, 0 off, 1 on
    mutable std::mutex mu_;
    std::condition_variable arrived_;  // viewer: a frame to hand over, or the end
    Data data_;
    qv::Fd wake_read_, wake_write_;
};

// Reads the bytes of one frame after its header, a decoded "F" or "V" message: each binary
// message must be exactly min(remaining, 32000) bytes and the last must arrive within 6 seconds of
// the start by `clock`, not counting the time the channel spent resuming (else invalid-data).
// Channel errors pass unchanged. The session loop also uses it to read and drop a frame of no
// current session.
qv::Result<Frame> read_frame(const messages::Message& header, channel::Channel& channel,
                             const Now& clock = qv::now);

// A JPEG as desktop sharing carries it: 2 to 900000 bytes, starting FF D8 and ending FF D9.
bool valid(std::span<const std::byte> bytes);

}  // namespace qv::screen
