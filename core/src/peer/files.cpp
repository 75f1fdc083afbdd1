/*
 * Puts file transfers into words and asks the user about files offered to this computer. The
 * transfers themselves live in FileTransfers; the functions here read their progress and make from
 * it the status sentence, the status field and the reply words. note_ended() records when each
 * transfer ended, and shown_transfer() relies on those times to decide how long an outcome stays
 * visible. ask_with_dialog() runs the consent dialog on a thread of its own and takes the files
 * mutex only for short checks and for the answer.
 */
#include "core/src/peer/files.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <set>
#include <thread>

#include "common/child.h"
#include "common/i18n.h"
#include "core/src/files/names.h"

namespace qv::peer {
namespace {

using files::Direction;
using files::Failure;
using files::Phase;

constexpr const char* kConsentPath = "../Helpers/QVSupport.app/Contents/MacOS/QVConsent";
constexpr const char* kAcceptButton = "Accetta";
// How often an open dialog looks whether its offer still stands.
constexpr std::chrono::milliseconds kDialogCheck{200};

// A name between guillemets, its control characters (a local file's name may hold any) shown
// as "_", so a status line stays one line of its fields.
std::string quoted(const std::string& name) {
    std::string shown = name;
    // Compared as unsigned, because the bytes of an accented UTF-8 letter may be negative as char
    // and would then be replaced as well.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return "«" + shown + "»";
}

std::string_view phase_word(Phase phase) {
    switch (phase) {
        case Phase::offered:
            return "OFFERED";
        case Phase::asking:
            return "ASKING";
        case Phase::moving:
            return "MOVING";
        case Phase::ending:
            return "ENDING";
        case Phase::saved:
            return "SAVED";
        case Phase::refused:
            return "REFUSED";
        case Phase::cancelled:
            return "CANCELLED";
        case Phase::failed:
            return "FAILED";
    }
    return "FAILED";
}

// One decimal, with a comma: 12,5.
std::string one_decimal(double v) {
    // Rounded to whole tenths first, so that a carry reaches the integer part: 12.46 becomes 125
    // and reads "12,5", and 9.97 becomes 100 and reads "10,0".
    const auto tenths = static_cast<uint64_t>(std::llround(v * 10));
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

// Two units at most, the smaller one cut and not rounded: 125 seconds read "2 min 5 s", and 3725
// read "1 h 2 min".
std::string duration_text(std::chrono::seconds left) {
    const auto s = left.count();
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

std::string failure_text(const files::Progress& p) {
    const std::string name = quoted(p.name);
    // A failure without a recorded reason is told as a read or write error.
    switch (p.failure.value_or(Failure::io)) {
        case Failure::disk_full:
            return fill(tr("Disco pieno sul computer che riceve · {1} non salvato"), {name});
        case Failure::size:
            return fill(tr("{1} non corrisponde alla dimensione annunciata · non salvato"), {name});
        case Failure::digest:
            return fill(tr("{1} è arrivato diverso dall’originale · non salvato"), {name});
        case Failure::stalled:
            return fill(tr("Trasferimento di {1} fermo da troppo tempo · interrotto"), {name});
        case Failure::name:
            // The one sentence that leaves the name out, since the name is what was found invalid.
            return tr("Il nome del file offerto non è valido · non salvato");
        case Failure::io:
            break;
    }
    return fill(tr("Impossibile leggere o scrivere {1} · trasferimento interrotto"), {name});
}

}  // namespace

// Gives a null pointer when the user has no download folder, so callers must check before they use
// it.
std::shared_ptr<FileTransfers> file_transfers(Sender other) {
    auto folder = files::user_download_folder();
    if (!folder) return nullptr;
    auto t = std::make_shared<FileTransfers>(*folder, other);
    t->ask = ask_with_dialog;
    return t;
}

std::string size_text(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " byte";
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1000;
    // The step to the next unit comes at 999.95 and not at 1000, because one decimal would round
    // up from there: 999960 bytes would read "1000,0 kB" and so become "1,0 MB". TB is the last
    // unit, however large the number grows.
    size_t unit = 0;
    while (v >= 999.95 && unit + 1 < std::size(units)) v /= 1000, ++unit;
    return one_decimal(v) + " " + units[unit];
}

std::string offer_question(Sender sender, const files::Progress& offer,
                           const std::filesystem::path& folder) {
    const char* text =
        sender == Sender::technician
            ? tr("Il tecnico vuole inviarti il file {1} ({2}). Se accetti, sarà salvato nella "
                 "cartella {3}.")
            : tr("Il cliente vuole inviarti il file {1} ({2}). Se accetti, sarà salvato nella "
                 "cartella {3}.");
    // Only the last part of the folder's path is shown, so "/home/u/Download" reads «Download».
    return fill(text,
                {quoted(offer.name), size_text(offer.size), quoted(folder.filename().string())});
}

std::string transfer_text(const files::Progress& p) {
    const bool out = p.direction == Direction::outgoing;
    const std::string name = quoted(p.name);
    switch (p.phase) {
        case Phase::offered:
            return fill(tr("File {1} · in attesa che l’altro computer lo accetti…"), {name});
        case Phase::asking:
            return fill(tr("File {1} offerto dall’altro computer · rispondi nella finestra"),
                        {name});
        case Phase::moving: {
            std::string text = fill(out ? tr("Invio di {1}") : tr("Ricezione di {1}"), {name});
            // An empty file counts as complete, which also avoids dividing by zero.
            const uint64_t percent = p.size ? p.done * 100 / p.size : 100;
            text += " · " + std::to_string(percent) + " %";
            // Speed and time left are added only when known, so the line may end after the
            // percentage.
            if (p.bytes_per_second > 0)
                text += " · " + size_text(static_cast<uint64_t>(p.bytes_per_second)) + "/s";
            if (p.left) text += " · " + duration_text(*p.left);
            return text;
        }
        case Phase::ending:
            return fill(tr("Invio di {1} · verifica sull’altro computer…"), {name});
        case Phase::saved:
            return out ? fill(tr("File {1} consegnato"), {name})
                       : fill(tr("File {1} salvato come {2}"), {name, quoted(p.saved_as)});
        case Phase::refused:
            // A refusal by timeout is told from the user's own refusal, and worded according to
            // which side failed to answer.
            if (p.timed_out)
                return out ? fill(tr("Nessuna risposta in tempo per {1}"), {name})
                           : fill(tr("File {1} non accettato in tempo"), {name});
            return fill(tr("File {1} rifiutato"), {name});
        case Phase::cancelled:
            if (p.by_peer)
                return fill(out ? tr("Invio di {1} annullato dall’altro computer")
                                : tr("Ricezione di {1} annullato dall’altro computer"),
                            {name});
            return fill(out ? tr("Invio di {1} annullato") : tr("Ricezione di {1} annullato"),
                        {name});
        case Phase::failed:
            return failure_text(p);
    }
    return name;
}

std::optional<std::string> transfer_under_way(const FileTransfers& files) {
    for (const auto& p : files.transfers.progress())
        if (!p.ended()) return transfer_text(p);
    return std::nullopt;
}

std::optional<std::string> transfer_outcome(const FileTransfers& files, qv::Instant now) {
    // A transfer under way takes precedence in shown_transfer(), so no earlier outcome is told
    // while one is running.
    auto p = shown_transfer(files, now);
    if (!p || !p->ended()) return std::nullopt;
    return transfer_text(*p);
}

namespace {

// A transfer's phase, way and bytes, as both the status field and the local words begin.
std::string transfer_head(const files::Progress& p) {
    // Ends with a space, ready for what the caller adds: 500 of 1000 bytes received give "MOVING
    // IN 500 1000 ".
    return std::string(phase_word(p.phase)) +
           (p.direction == Direction::outgoing ? " OUT " : " IN ") + std::to_string(p.done) + " " +
           std::to_string(p.size) + " ";
}

}  // namespace

std::string transfer_field(const files::Progress& p) {
    return transfer_head(p) + transfer_text(p);
}

// The reply for programs, in fixed words that do not change with the language. The detail is "-"
// where there is nothing to add, so the number of fields before the name stays the same; the name
// comes last because it may contain spaces.
std::string transfer_words(const files::Progress& p) {
    std::string detail = "-";
    if (p.phase == Phase::failed && p.failure) {
        detail = files::failure_word(*p.failure);
        // toupper() is defined only for values of unsigned char and EOF, hence the parameter's
        // type.
        std::transform(detail.begin(), detail.end(), detail.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    } else if (p.phase == Phase::cancelled) {
        detail = p.by_peer ? "BY_PEER" : "BY_USER";
    } else if (p.phase == Phase::refused && p.timed_out) {
        detail = "TIMED_OUT";
    }
    return transfer_head(p) + detail + " " + p.name;
}

// Picks the first transfer that has not ended, or else the one that ended last.
std::optional<files::Progress> shown_transfer(const FileTransfers& files, qv::Instant now) {
    std::optional<files::Progress> latest;
    qv::Instant latest_at{};
    for (const auto& p : files.transfers.progress()) {
        if (!p.ended()) return p;
        auto it = files.ended_at.find({p.direction, p.id});
        // An outcome is passed over if note_ended() has not recorded it yet, if it has been shown
        // for its full time, or if it dates from before outcomes_from.
        if (it == files.ended_at.end() || now - it->second >= kFileOutcomeLife ||
            it->second < files.outcomes_from)
            continue;
        if (!latest || it->second > latest_at) {
            latest = p;
            latest_at = it->second;
        }
    }
    return latest;
}

// Needs to be called again as transfers end, since an outcome without a recorded time is never
// shown.
void note_ended(FileTransfers& files, qv::Instant now) {
    std::set<std::pair<Direction, uint64_t>> known;
    for (const auto& p : files.transfers.progress()) {
        known.insert({p.direction, p.id});
        // try_emplace keeps the time of the first call, so later calls do not prolong the life of
        // an outcome.
        if (p.ended()) files.ended_at.try_emplace({p.direction, p.id}, now);
    }
    // What the transfers have forgotten is forgotten here too.
    std::erase_if(files.ended_at, [&](const auto& e) { return !known.count(e.first); });
    // The asked entries are kept by id alone, since only incoming files are asked about; the
    // direction is added here to look them up.
    std::erase_if(files.asked, [&](const auto& e) {
        return !known.count({Direction::incoming, e.first});
    });
}

void ask_with_dialog(const std::shared_ptr<FileTransfers>& files, const files::Progress& offer) {
    // The thread holds only a weak pointer, so an open dialog does not keep the transfers alive
    // after their session. The question and the id are copied beforehand for the same reason.
    std::weak_ptr<FileTransfers> weak = files;
    const std::string question = offer_question(files->other, offer, files->folder);
    const uint64_t id = offer.id;
    std::thread([weak, question, id] {
        // Whether the offer still waits for this user's answer.
        auto waiting = [&] {
            // The mutex is taken anew for each look and never held while the dialog is open, so
            // the transfer can go on changing. Transfers that no longer exist count as not
            // waiting.
            auto t = weak.lock();
            if (!t) return false;
            std::lock_guard lock(t->mutex);
            for (const auto& p : t->transfers.progress())
                if (p.direction == Direction::incoming && p.id == id)
                    return p.phase == Phase::asking;
            return false;
        };
        auto answer = [&](bool yes) {
            auto t = weak.lock();
            if (!t) return;
            std::lock_guard lock(t->mutex);
            if (yes)
                t->transfers.accept(id, qv::now());
            else
                t->transfers.refuse(id);
        };
        auto dir = qv::executable_dir();
        // Where the dialog cannot be shown the offer is refused, so no file is accepted without an
        // answer.
        if (!dir) return answer(false);
        qv::ChildOptions options;
        options.in = qv::Stream::null;
        options.err = qv::Stream::null;
        auto child = qv::spawn({*dir + "/" + kConsentPath, question, kAcceptButton}, options);
        if (!child) return answer(false);
        std::string line;
        bool done = false;
        while (!done && waiting()) {
            pollfd p{child->out.get(), POLLIN, 0};
            // The timeout brings the loop back to waiting() every 200 ms, even while the user does
            // nothing.
            const int ready = ::poll(&p, 1, static_cast<int>(kDialogCheck.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) continue;
            char buf[16];
            const ssize_t n = ::read(child->out.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
            // The answer may arrive in pieces, so they are gathered up to a line end. More than 8
            // bytes cannot be the expected "yes" line, and reading stops there.
            done = line.find('\n') != std::string::npos || line.size() > 8;
        }
        // A dialog whose offer has gone (withdrawn, timed out, the session over) is closed.
        child->out.reset();
        // Reached however the loop ended, so the child process is reaped in each case and leaves
        // no zombie.
        qv::kill_and_reap(child->pid);
        // Looked at once more, because the offer may have gone while the dialog was closing. Only
        // the exact line "yes" accepts; a dialog closed without an answer leaves the line empty
        // and so refuses.
        if (waiting()) answer(line == "yes\n");
    }).detach();
}

}  // namespace qv::peer
