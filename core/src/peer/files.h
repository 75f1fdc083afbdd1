// peer::FileTransfers: the file transfers of a protocol-2 session whose both computers offer
// FILES, shared by the session loop (which carries their messages), the command surface (which
// offers files and cancels them) and the dialogs that ask this computer's user about a file the
// other computer offers. Lock order: the peer state first, then a session's transfers; the
// transfers' lock is never held while taking the state's, nor across channel or pipe I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "core/src/files/transfers.h"

namespace qv::peer {

// Who the other computer's user is, as this computer's user is told.
enum class Sender { technician, customer };

struct FileTransfers {
    FileTransfers(std::filesystem::path folder, Sender other)
        : transfers(folder), folder(folder), other(other) {}

    std::mutex mutex;
    files::Transfers transfers;
    const std::filesystem::path folder;
    const Sender other;
    // Asks this computer's user about an offered file; called by the session loop without any
    // lock held, once per offer. The answer comes later through `transfers` (accept, refuse).
    std::function<void(const std::shared_ptr<FileTransfers>&, const files::Progress&)> ask;
    std::map<uint64_t, qv::Instant> asked;  // incoming offers shown to the user
    // When the session loop first saw each transfer ended: its outcome stays in the status for
    // a while, the latest first.
    std::map<std::pair<files::Direction, uint64_t>, qv::Instant> ended_at;
    // Outcomes of transfers that ended before this are told no more: something newer (the end of
    // a desktop session) has taken the status.
    qv::Instant outcomes_from{};
};

// The transfers of a new session: received files go to this user's download folder. Nothing
// when the user has no home.
std::shared_ptr<FileTransfers> file_transfers(Sender other);

// The dialog that asks this computer's user (the consent helper of the bundle, "Accetta"), on a
// thread of its own; closed when the offer is withdrawn or the session ends.
void ask_with_dialog(const std::shared_ptr<FileTransfers>& files, const files::Progress& offer);

// The question of that dialog: the file's name and size, who sends it, where it will be saved.
std::string offer_question(Sender sender, const files::Progress& offer,
                           const std::filesystem::path& folder);

// A size as people read it: "0 byte", "850 byte", "12,5 kB", "1,2 MB", "4,3 GB".
std::string size_text(uint64_t bytes);

// What the status says of a transfer: under way (percentage, speed and time left), waiting, or
// its outcome.
std::string transfer_text(const files::Progress& p);

// With the transfers locked: the status of a transfer under way (the oldest), if there is one.
std::optional<std::string> transfer_under_way(const FileTransfers& files);
// With the transfers locked: the outcome of the transfer that ended last, within
// kFileOutcomeLife of its end.
inline constexpr std::chrono::seconds kFileOutcomeLife{60};
std::optional<std::string> transfer_outcome(const FileTransfers& files, qv::Instant now);
// With the transfers locked: the transfer the status tells of — the oldest under way, else the
// one that ended last within kFileOutcomeLife.
std::optional<files::Progress> shown_transfer(const FileTransfers& files, qv::Instant now);
// A transfer for a front-end that reads words: "PHASE OUT|IN DONE SIZE sentence", the phase one
// of OFFERED ASKING MOVING ENDING SAVED REFUSED CANCELLED FAILED, DONE and SIZE in bytes.
std::string transfer_field(const files::Progress& p);

// A transfer for a client that reads words only: "PHASE OUT|IN DONE SIZE DETAIL NAME", the
// detail the failure (DISK_FULL SIZE DIGEST STALLED IO NAME), who cancelled (BY_PEER BY_USER),
// TIMED_OUT for an offer nobody answered, else "-"; the name last, as it is.
std::string transfer_words(const files::Progress& p);

// With the transfers locked: notes when transfers ended, as the session loop sees them.
void note_ended(FileTransfers& files, qv::Instant now);

}  // namespace qv::peer
