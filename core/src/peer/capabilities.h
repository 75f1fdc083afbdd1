// peer::Capabilities: what each computer of a protocol-2 session tells the other first — the
// protocol version it speaks, its system ("Debian GNU/Linux 12"), the desktop codecs it can send
// and show, and the feature words it serves. One text message, "CAP 2" and then one line per
// entry ("os …", "send jpeg", "show jpeg", "features CHECK SUMMARY …"); a line this computer does
// not know is skipped, so newer peers can add entries freely. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/i18n.h"
#include "common/powercap.h"

namespace qv::peer {

inline constexpr int kProtocol2 = 2;
inline constexpr std::string_view kCapsHead = "CAP ";
inline constexpr size_t kMaxSystemName = 120;  // bytes of the system's name kept

struct Capabilities {
    int version = kProtocol2;
    std::string os;                     // the system's name; empty when not told
    std::vector<std::string> send;      // desktop codecs it can send
    std::vector<std::string> show;      // desktop codecs it can show
    std::vector<std::string> features;  // the request and desktop words it serves
    std::string resume;                 // with RESUME: its half of the resumption secret (hex)
    bool operator==(const Capabilities&) const = default;

    bool offers(std::string_view feature) const;
};

// The desktop codecs: every computer shows and sends JPEG; H.264 video is sent and shown by
// computers that say so.
inline constexpr std::string_view kJpeg = "jpeg";
inline constexpr std::string_view kH264 = "h264";

// The codec of a desktop session whose host can send `sends` and whose viewer can show `shows`:
// H.264 when both name it, else JPEG. Both computers compute it alike from the announcements.
std::string_view desktop_codec(const std::vector<std::string>& sends,
                               const std::vector<std::string>& shows);

// What this computer offers (its resume half is the session's to fill in). A power reading is
// offered only where `powercap_root` holds a counter it can read: elsewhere it could never work.
Capabilities own_capabilities(const std::string& powercap_root = std::string(powercap::kRoot));

// The feature word of sessions that survive a lost link, and the size of each side's half of
// the secret that keys their resumption (sent inside the channel, never seen by the relay).
inline constexpr std::string_view kResumeFeature = "RESUME";
inline constexpr size_t kResumeHalf = 32;

// The message (at most 2000 bytes: an over-long system name is cut at a character boundary).
std::string encode_capabilities(const Capabilities& caps);

// True for a message that is a capability announcement ("CAP " first).
bool capabilities_message(std::string_view message);
// The announcement a message gives: "CAP " and a version of 2 or more first; nothing otherwise.
// Unknown lines are ignored; an over-long or unprintable system name is dropped.
std::optional<Capabilities> parse_capabilities(std::string_view message);

// The sentence a technician reads when the other computer does not offer a request.
inline constexpr const char* kUnsupportedText =
    N_("L’altro computer non supporta questa richiesta");

}  // namespace qv::peer
