// files::messages: the messages of a file transfer between the two computers of a session, in
// sessions whose both sides announced the FILES feature. Texts, one per channel message. The
// computer that sends a file numbers it; its messages start "T", the receiver's answers "TA",
// so that each side's numbers stay apart:
//
//   "T 7 OFFER 1048576 report.txt"   the sender offers a file: its size in bytes, then its name
//   "TA 7 ACCEPT" / "TA 7 REFUSE"    the receiver's user answered
//   "T 7 P 32000"                    the next piece's length; the piece itself is the binary
//                                    channel message right after (1 to kPieceLen bytes)
//   "TA 7 ACK 4194304"               bytes received and written so far (the sender's window)
//   "T 7 END <64 hex digits>"        every byte was sent; the SHA-256 digest of the file
//   "TA 7 DONE"                      the receiver saved it
//   "T 7 CANCEL" / "TA 7 CANCEL"     either user stopped it
//   "T 7 FAIL io" / "TA 7 FAIL disk-full"   it could not go on, for a reason both sides name
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/files/store.h"

namespace qv::files {

inline constexpr std::string_view kFilesFeature = "FILES";
inline constexpr size_t kPieceLen = 32000;            // bytes of file in one channel message
inline constexpr uint64_t kWindow = 4 * 1024 * 1024;  // bytes sent ahead of the last ACK

// Why a transfer could not go on, as the two sides tell each other.
enum class Failure {
    disk_full,  // the receiving disk has no room
    size,       // more or fewer bytes came than were offered
    digest,     // the bytes that came are not the file's
    stalled,    // nothing moved for too long
    io,         // the file could not be read or written
    name,       // no safe name could be made of the offered one
};
std::string_view failure_word(Failure f);
std::optional<Failure> failure_from_word(std::string_view word);

struct TransferMessage {
    enum class Kind { offer, accept, refuse, piece, ack, end, done, cancel, fail };
    Kind kind = Kind::offer;
    bool answer = false;  // from the computer that receives the file ("TA")
    uint64_t id = 0;
    uint64_t number = 0;  // offer: the size; piece: its length; ack: bytes received
    std::string name;     // offer: the offered name, as sent (outside input)
    Digest digest{};      // end
    Failure failure = Failure::io;
    bool operator==(const TransferMessage&) const = default;
};

// True for a message of a transfer ("T " or "TA " first).
bool transfer_message(std::string_view message);
// The message as read: nothing for anything malformed (a missing or extra field, a number with
// a sign or past 64 bits, a piece of 0 or over kPieceLen bytes, an offer over kMaxFileSize, an
// empty or over-long name, an unknown word, a word of the other side: OFFER, P and END come
// from the sender only, ACCEPT, REFUSE, ACK and DONE from the receiver only).
std::optional<TransferMessage> parse_transfer(std::string_view message);
std::string encode_transfer(const TransferMessage& m);

}  // namespace qv::files
