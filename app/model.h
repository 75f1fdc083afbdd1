// The window's model: what the session program's status lines, the answers to the technician's
// requests and the state of the QVCore child mean for what the window shows and which buttons
// can work. Pure, owned by the window's thread; time comes in as `now`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/request.h"
#include "app/status_line.h"
#include "common/clock.h"
#include "common/requests.h"
#include "core/src/peer/extension.h"

namespace qv::app {

// What a command line written to the session program was.
enum class Line { refresh, invite, direct, join, stop, approve, phone_stop, file, extend };

// The technician's actions, in the order of their buttons.
enum class Action { check, summary, power, print, view, control, end_screen, stop };
struct ActionRow {
    Action action;
    std::string_view word;  // the command word sent through the local control client
};
inline constexpr std::array<ActionRow, 8> kActions{{
    {Action::check, requests::kCheck},
    {Action::summary, requests::kSummary},
    {Action::power, requests::kPower},
    {Action::print, requests::kPrint},
    {Action::view, requests::kView},
    {Action::control, requests::kControl},
    {Action::end_screen, "END_SCREEN"},
    {Action::stop, "STOP"},
}};
std::string_view word_of(Action action);
// Whether the action waits for the customer (and so holds the request slot) or is quick.
bool long_running(Action action);

// The two generations of invite forms. A session speaks the protocol of the form it was made
// from: the first forms are the direct "QV1-" and relay "QV2-" invites; the second are the short
// codes and the invites that name their relay ("QVR-") or are direct ("QVD-").
enum class Protocol { first, second };
// The protocol of an invite text (or a code), or nothing when it is neither.
std::optional<Protocol> protocol_of(std::string_view invite);

// What the invite field of a status line offers: a short code with its long form ("CODE QVR-…"),
// or one invite alone (the code is then empty).
struct Offer {
    std::string code;    // four groups of digits with single blanks between them
    std::string invite;  // the text to copy: the long form, or the invite itself
};
Offer split_offer(std::string_view field);

// The customer's consent dialog closes unanswered this long after it appeared: a refusal that
// arrives later in a session of the first forms (which tell a time-out as a refusal) is one.
inline constexpr std::chrono::seconds kConsentLimit{180};

// The window warns this long before the session ends; in that time a session of the second forms
// can be extended (not in its last kExtendMargin: the other computer must hear of it in time).
inline constexpr std::chrono::seconds kSessionWarning = peer::kExtendWindow;
using peer::kExtendMargin;

// An invite offered by this computer stays valid this long after it was made.
inline constexpr std::chrono::seconds kInviteValidity{180};

enum class Core { starting, running, start_failed, ended };

struct View {
    // The session program.
    Core core = Core::starting;
    std::string start_failure;  // why it could not start (kStartFailed's text), when known
    std::string status;         // the peer status text
    // Customer side.
    std::string code;    // the short code on offer, to be read out to the technician
    std::string invite;  // the invite on offer, to be copied (a code's long form)
    std::string validity;
    std::string customer_notice;
    bool customer_notice_failure = false;  // the notice tells of a failure, not of a success
    bool can_invite = false;
    bool can_copy = false;
    bool can_end = false;
    bool customer_connected = false;
    bool can_extend = false;  // the session's end is near and one click makes it longer
    // Technician side.
    bool can_edit_invite = false;
    bool can_connect = false;
    std::array<bool, kActions.size()> can_act{};
    bool as_customer = false;     // connected, but as the customer
    bool can_ask_extend = false;  // the customer can be asked to make the session longer
    // While the technician's desktop session runs, the page leaves out how to join and the
    // entry (neither can act then) so the window takes little room beside the viewer.
    bool compact = false;
    std::string result;
    std::string screen_status;
    std::string technician_notice;
    // Phone bridge.
    std::string pin;
    std::string phone;
    std::string sharing;
    std::string seen;
    bool claim = false;
    std::string claim_code;
    std::string claim_details;
    bool can_approve = false;
    bool can_phone_stop = false;
    bool pin_spent = false;  // the PIN was used up: a new one is needed
    // Files, on either side of a session of the second forms.
    bool can_send_file = false;
    std::optional<FileLine> file;  // the transfer under way, or the last one's outcome
    bool can_cancel_file = false;
    bool can_open_folder = false;  // a file was received and saved
    std::string file_notice;
};

// A typed code or a pasted invite put straight. Mail and chat programs break long lines and put
// blanks in them, so every white space inside a text beginning with "QV" is removed; in a code
// each run of white space (line breaks and tabs too) becomes one blank. Nothing when the text is
// empty, is not UTF-8 or still holds a control character (which could end the command line early
// and make a second command of the rest).
std::optional<std::string> join_text(std::string_view pasted);
// The command line for it: "peer JOIN " and join_text.
std::optional<std::string> join_line(std::string_view pasted);

// What the relay settings' entry holds, as the setting to save (its canonical text), or nothing
// when it is no usable endpoint.
std::optional<std::string> relay_entry(std::string_view typed);

// True for the status texts of a running desktop session (waiting for consent or sharing).
bool desktop_running(std::string_view code);

// The sentence for the reason's word of a start-up failure.
std::string start_failure_text(std::string_view word);

class Model {
  public:
    // A fresh QVCore was started; everything learnt from the previous one is dropped.
    void core_starting();
    // The QVCore child ended (after a status line: it ended; before any: it could not start).
    void core_ended();
    // A line of QVCore that is no status line: its start-up failure's reason, when it is one.
    void core_line(std::string_view line);
    bool running() const { return core_ == Core::running; }

    // The status line that answered `line`; for a JOIN, `joined` is the code or invite it sent.
    void answered(Line line, const StatusLine& status, qv::Instant now,
                  std::string_view joined = {});
    // A pasted invite could not be sent (join_line refused it).
    void refused_invite();
    void invite_copied();
    // The user saved `endpoint` as their relay.
    void relay_saved(std::string_view endpoint);
    // The technician edited the code or invite: a notice about the text sent before is stale.
    void entry_changed(bool has_text);

    // The technician's requests through the local control client. A ticket names one request; an
    // outcome of an older ticket of the same slot is ignored.
    uint64_t request_started(Action action, qv::Instant now);
    void request_done(uint64_t ticket, Action action, const Reply& reply, qv::Instant now);
    // An answer to SCREEN_STATUS.
    void screen_status(const Reply& reply);
    // Whether SCREEN_STATUS should be asked now (a desktop session runs on the technician's side).
    bool wants_screen_status() const;
    bool busy(Action action) const;

    View view(qv::Instant now) const;

  private:
    void disarm();
    // News of the session (not of a failure) for the technician.
    void technician_told(std::string_view news);

    Core core_ = Core::starting;
    std::string start_failure_;
    std::optional<StatusLine> last_;
    std::string status_;          // the last peer status that was not a command's failure word
    std::string code_;            // its state word
    std::string session_status_;  // the status text of the session, while it runs
    // While a session runs: when it ends (by the session program's last word on its time left)
    // and what it said of its extensions.
    qv::Instant session_end_{};
    std::optional<SessionTime> session_time_;
    enum class Side { none, customer, technician } side_ = Side::none;
    bool joining_ = false;
    bool connected_ = false;
    bool desktop_ = false;
    bool entry_text_ = false;
    std::string invite_;  // the invite field as QVCore gives it
    qv::Instant invite_since_{};
    // The protocol of the session offered or joined last; the first forms when it is not known,
    // whose answers may name a system that is not the customer's.
    Protocol protocol_ = Protocol::first;
    std::string customer_notice_;
    bool customer_notice_failure_ = false;
    std::string technician_notice_;
    std::string file_notice_;
    std::string result_;
    std::string screen_status_;
    uint64_t tickets_ = 0;
    std::optional<uint64_t> request_;  // CHECK … CONTROL
    qv::Instant request_since_{};      // when it was sent
    std::optional<uint64_t> quick_;    // END_SCREEN, STOP
};

}  // namespace qv::app
