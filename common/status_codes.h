// The state words of the session program's status line: the fourth field, which a front-end asks
// for by starting QVCore with "--status-codes", names the state the status text describes, so the
// front-end acts on the word and shows the text (or its own sentence) without reading it. A
// refused command gives "REFUSED" and the command's answer word. Constants only.
#pragma once

#include <string_view>
#include <system_error>

namespace qv::codes {

// The first argument that asks for the fourth field.
inline constexpr std::string_view kArgument = "--status-codes";

// The peer link.
inline constexpr std::string_view kReady = "READY";            // nothing offered or joined
inline constexpr std::string_view kOffered = "OFFERED";        // an invite waits for the technician
inline constexpr std::string_view kConnecting = "CONNECTING";  // joining an invite
inline constexpr std::string_view kSession = "SESSION";        // the session runs
inline constexpr std::string_view kWaiting = "WAITING";        // a request awaits its answer
inline constexpr std::string_view kResult = "RESULT";          // the status text is a result
inline constexpr std::string_view kReconnecting = "RECONNECTING";
inline constexpr std::string_view kEnded = "ENDED";    // ended on purpose, by either side
inline constexpr std::string_view kClosed = "CLOSED";  // the connection closed
inline constexpr std::string_view kFailed = "FAILED";  // the invite did not lead to a session
inline constexpr std::string_view kRelayDown = "RELAY_DOWN";  // the relay could not be reached
inline constexpr std::string_view kWrongCode = "WRONG_CODE";
inline constexpr std::string_view kTimeout = "TIMEOUT";  // a request went unanswered
inline constexpr std::string_view kLost = "LOST";        // the link stayed away: session closed
inline constexpr std::string_view kRefused = "REFUSED";  // followed by a blank and the answer word
// The sixth field: the phone's PIN was used up by wrong tries (else empty).
inline constexpr std::string_view kPinSpent = "PIN_SPENT";
// Files: a transfer offered or under way; how the last one ended (the status text says which).
inline constexpr std::string_view kFileMoving = "FILE_MOVING";
inline constexpr std::string_view kFileEnded = "FILE_ENDED";

// The desktop session.
inline constexpr std::string_view kDesktopWaiting = "DESKTOP_WAITING";  // awaiting consent
inline constexpr std::string_view kDesktopView = "DESKTOP_VIEW";        // the technician watches
inline constexpr std::string_view kDesktopControl = "DESKTOP_CONTROL";  // … and controls
inline constexpr std::string_view kSharingView = "SHARING_VIEW";        // the customer shares
inline constexpr std::string_view kSharingControl = "SHARING_CONTROL";
inline constexpr std::string_view kDesktopEnded = "DESKTOP_ENDED";
inline constexpr std::string_view kDesktopClosedByPeer = "DESKTOP_CLOSED_BY_PEER";
inline constexpr std::string_view kDesktopExpired = "DESKTOP_EXPIRED";
inline constexpr std::string_view kDesktopUnavailable = "DESKTOP_UNAVAILABLE";
inline constexpr std::string_view kDesktopPermission = "DESKTOP_PERMISSION";  // capture refused
// The system's own sharing dialog refused after the customer's consent.
inline constexpr std::string_view kDesktopRefused = "DESKTOP_REFUSED";
// The viewer's side of those two: the customer's system refused sharing, or offers no remote
// keyboard and mouse (told by a protocol-2 host that names why it ended).
inline constexpr std::string_view kDesktopRefusedThere = "DESKTOP_REFUSED_THERE";
inline constexpr std::string_view kDesktopNoInputThere = "DESKTOP_NO_INPUT_THERE";
inline constexpr std::string_view kDesktopNoInput = "DESKTOP_NO_INPUT";  // input unavailable
inline constexpr std::string_view kDesktopInputFailed = "DESKTOP_INPUT_FAILED";
inline constexpr std::string_view kDesktopInputLost = "DESKTOP_INPUT_LOST";

// Start-up failed: a line of its own on standard output, "START_FAILED" and the reason's word,
// before the program ends (its sentence goes to standard error as ever).
inline constexpr std::string_view kStartFailed = "START_FAILED";
inline constexpr std::string_view kPortsBusy = "PORTS_BUSY";  // another session holds the ports
inline constexpr std::string_view kNoSpace = "NO_SPACE";      // the disk (or the quota) is full
inline constexpr std::string_view kOtherFailure = "OTHER";

// The reason's word for a start-up failure's error.
std::string_view start_failure_word(const std::error_code& error);

// True for the words of a desktop session that runs (waiting for consent or sharing).
constexpr bool desktop_running(std::string_view code) {
    return code == kDesktopWaiting || code == kDesktopView || code == kDesktopControl ||
           code == kSharingView || code == kSharingControl;
}

}  // namespace qv::codes
