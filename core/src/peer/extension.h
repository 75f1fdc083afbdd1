// peer::extension: a protocol-2 session whose two computers both offer EXTEND can be made longer
// by its customer. While the session's last kExtendWindow runs, one click of the customer's adds
// kExtension (their consent); the technician may ask for it, and the customer is then asked on
// their own screen. The customer's computer counts the extensions and tells the technician's
// the count ("EXTEND N"), so both end at the same limit; the technician's asks with "EXTEND ASK".
// The limit, the count and the ask live in the peer state. Pure; any thread, with the state
// locked where it is the state's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace qv::peer {

struct State;

inline constexpr std::string_view kExtendFeature = "EXTEND";
// Each extension gives the session as long again as it first had; at most three make an hour in
// all. The window is the one in which both sides are warned that the session is ending.
inline constexpr std::chrono::seconds kExtension{900};
inline constexpr int kMaxExtensions = 3;
inline constexpr std::chrono::seconds kExtendWindow{120};
// Extensions stop this long before the end, so the count reaches the technician's computer before
// its own limit runs out.
inline constexpr std::chrono::seconds kExtendMargin{5};

struct ExtendMessage {
    enum class Kind { ask, granted };
    Kind kind = Kind::ask;
    int count = 0;  // granted: the extensions given so far, 1 to kMaxExtensions
};

// True for a message of the extension ("EXTEND " first).
bool extend_message(std::string_view message);
// The message's meaning; nothing for a malformed one (or a count outside 1 to kMaxExtensions).
std::optional<ExtendMessage> parse_extend(std::string_view message);
std::string extend_ask_message();               // "EXTEND ASK"
std::string extend_granted_message(int count);  // "EXTEND N"

// With the state locked: whether the session may be extended (or asked to be) at `now`: a
// protocol-2 session both computers offer EXTEND in, below kMaxExtensions, in its last
// kExtendWindow but not its last kExtendMargin.
bool extendable(const State& s, qv::Instant now);
// The time the session has left at `now`, in whole seconds rounded up (0 once it is over).
int64_t seconds_left(const State& s, qv::Instant now);

// The command: on the customer's computer it extends the session ("EXTENDED"); on the
// technician's it asks the customer ("ASKED"). "OFFLINE" without a session, "UNSUPPORTED" where
// either computer does not offer it, "INVALID" outside the window or past the last extension.
std::string extend(State& s, qv::Instant now);

// A message of the extension from the other computer, acted on; false for one this side takes
// for a protocol error (an ask sent to the technician's computer, a count going back).
bool take_extend(State& s, const ExtendMessage& m);

// The status line's field of the session's length, while a session runs: "LEFT USED MAX", and
// " ASKED" while the technician's ask waits for the customer. MAX is 0 where the session cannot
// be extended. Empty without a session.
std::string session_field(const State& s, qv::Instant now);

}  // namespace qv::peer
