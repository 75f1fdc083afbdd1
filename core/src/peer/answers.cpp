/*
 * Checks an answer against the request it belongs to and turns it into the text that is stored, or
 * into nothing when it does not fit. The request word selects the permitted form through
 * requests::find; the answer is then split into words, tested by word count, first word and number
 * ranges, and written anew from the parsed values. result_text2 deals with the forms that differ
 * in protocol 2 and hands the rest to result_text, so a change to the shared checks affects both
 * protocols. No state is kept between calls.
 */
#include "core/src/peer/answers.h"

#include <cstdint>
#include <vector>

#include "common/number.h"
#include "common/requests.h"
#include "common/words.h"
#include "core/src/peer/capabilities.h"

namespace qv::peer {
namespace {

// One of these words alone is accepted as the answer to any request, even one that requests::find
// does not know.
bool failure_word(std::string_view w) {
    return w == "DENIED" || w == "CANCELLED" || w == "UNVERIFIED" || w == "UNAVAILABLE" ||
           w == "AUTH_FAILED" || w == "NOT_CONFIRMED" || w == "STATE_CHANGED" ||
           w == "COMMAND_FAILED";
}

// `system` names the computer at the head of the text; empty: "macOS" and the version word.
std::optional<std::string> mac_summary(const std::vector<std::string_view>& w,
                                       std::string_view system = {}) {
    // The words are indexed without a size test here: the caller must have made sure that there
    // are 8 of them.
    std::string_view version = w[1];
    if (version.empty() || version.size() > 24) return std::nullopt;
    // The version may be copied as it came into the stored text, so only digits and dots pass.
    for (char c : version) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return std::nullopt;
    }
    auto cpus = qv::parse_u64(w[2]), load = qv::parse_u64(w[3]), ram = qv::parse_u64(w[4]),
         free = qv::parse_u64(w[5]), total = qv::parse_u64(w[6]), cups = qv::parse_u64(w[7]);
    if (!cpus || !load || !ram || !free || !total || !cups) return std::nullopt;
    // The load counts tenths of a percent, so 1000 is 100.0%. The bound on cups also keeps the
    // index into kCups within its three entries.
    if (*cpus == 0 || *load > 1000 || *free > *total || *cups > 2) return std::nullopt;
    static const char* const kCups[] = {"n.d.", "attivo", "su richiesta"};
    std::string head = system.empty() ? "macOS " + std::string(version) : std::string(system);
    // A load of 123 is split into 12 and 3 and reads "12.3%".
    return head + " · " + std::to_string(*cpus) + " CPU · " + std::to_string(*load / 10) + "." +
           std::to_string(*load % 10) + "% · RAM " + std::to_string(*ram) + " MiB · disco libero " +
           std::to_string(*free) + "/" + std::to_string(*total) + " MiB · CUPS " + kCups[*cups];
}

std::optional<std::string> windows_summary(const std::vector<std::string_view>& w) {
    // The index is the word's position in the answer, so n[0], the place of the form's name, stays
    // unset. The caller must have checked for 10 words.
    std::optional<uint64_t> n[10];
    for (int i = 1; i < 10; ++i) {
        n[i] = qv::parse_u64(w[static_cast<size_t>(i)]);
        if (!n[i]) return std::nullopt;
    }
    uint64_t winver = *n[1], cpus = *n[2], battery = *n[3], ramtotal = *n[4], ramfree = *n[5],
             disktotal = *n[6], diskfree = *n[7], uptime = *n[8], spooler = *n[9];
    // A battery value of 101 passes on purpose: it is the mark for no reading and is shown as
    // "n.d." below.
    if (cpus == 0 || battery > 101 || ramfree > ramtotal || diskfree > disktotal || spooler > 7)
        return std::nullopt;
    std::string level = battery == 101 ? "n.d." : std::to_string(battery) + "%";
    // Only 1 and 4 have a text of their own; the other values up to 7 are valid but shown as
    // "n.d.".
    std::string state = spooler == 1 ? "ferma" : spooler == 4 ? "attiva" : "n.d.";
    return "Windows " + std::to_string(winver) + " · " + std::to_string(cpus) + " CPU · " + level +
           " · RAM libera " + std::to_string(ramfree) + "/" + std::to_string(ramtotal) +
           " MiB · disco libero " + std::to_string(diskfree) + "/" + std::to_string(disktotal) +
           " MiB · avvio " + std::to_string(uptime) + " min · stampa " + state;
}

// How answers to `word` are checked; a word outside the table has none allowed but the failures.
std::optional<requests::Answer> kind(std::string_view word) {
    auto row = requests::find(word);
    if (!row) return std::nullopt;
    return row->answer;
}

}  // namespace

std::optional<std::string> result_text(std::string_view word, std::string_view answer) {
    using requests::Answer;
    auto w = qv::split_words(answer);
    if (w.empty()) return std::nullopt;
    // For an unknown request word this is empty and equals no Answer value, so once the failure
    // words are tested every branch is passed over.
    const auto answers = kind(word);
    if (w.size() == 1 && failure_word(w[0])) return std::string(w[0]);
    if (answers == Answer::ready && w.size() == 2 && w[1] == "1") {
        if (w[0] == "MAC") return "READY macOS 1.0";
        if (w[0] == "WIN") return "READY Windows 1.0";
    } else if (answers == Answer::summary) {
        if (w[0] == "SUMMARY" && w.size() == 8) return mac_summary(w);
        if (w[0] == "WINDOWS" && w.size() == 10) return windows_summary(w);
    } else if (answers == Answer::power) {
        if (w[0] == "BATTERY" && w.size() == 2) {
            auto n = qv::parse_u64(w[1]);
            if (n && *n <= 100) return "BATTERY " + std::to_string(*n) + "%";
        } else if (w[0] == "POWER" && w.size() == 2) {
            auto n = qv::parse_u64(w[1]);
            if (n && *n <= 1000000) return "POWER CPU " + std::to_string(*n) + " mW";
        } else if (w[0] == "AC_ONLY" && w.size() == 1) {
            return "AC_ONLY · Rete elettrica, nessuna batteria";
        }
    } else if (answers == Answer::print && w.size() == 1) {
        if (w[0] == "PRINT_STARTED" || w[0] == "ALREADY_RUNNING") return std::string(w[0]);
    }
    // An answer of the right form with a value out of range also ends here: "BATTERY 101" gives
    // nothing.
    return std::nullopt;
}

std::string wire_answer(std::string answer, int protocol) {
    if (answer == kNotConfirmed && protocol != kProtocol2) return "DENIED";
    return answer;
}

std::optional<std::string> result_text2(std::string_view word, std::string_view answer,
                                        std::string_view system) {
    using requests::Answer;
    auto w = qv::split_words(answer);
    const auto answers = kind(word);
    if (answers == Answer::ready && w.size() == 1 && w[0] == kReady2) {
        return system.empty() ? std::string(kReady2)
                              : std::string(kReady2) + " " + std::string(system);
    }
    if (answers == Answer::summary && w.size() == 8 && w[0] == "SUMMARY") {
        // This name is not empty in either case, so mac_summary does not fall back to its "macOS"
        // heading. It still checks the version word, even when the system's name replaces it.
        std::string named = system.empty() ? "Versione " + std::string(w[1]) : std::string(system);
        return mac_summary(w, named);
    }
    // Without this line result_text would accept the first protocol's "MAC 1" and "WIN 1" in a
    // protocol-2 session.
    if (answers == Answer::ready && !(w.size() == 1 && failure_word(w[0]))) return std::nullopt;
    return result_text(word, answer);
}

}  // namespace qv::peer
