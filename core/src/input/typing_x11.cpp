#include "core/src/input/typing_x11.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "core/src/input/keymap_watch_x11.h"
#include "core/src/input/text_plan.h"

namespace qv::input::x11 {
namespace {

// The core keyboard map as read at the start of a text.
struct Keymap {
    int min = 0, max = 0, per = 0;
    std::unordered_map<uint32_t, Stroke> levels;  // keysym -> first keycode reaching it
    std::vector<uint8_t> spares;                  // keycodes without any keysym

    bool read(Display* d) {
        XDisplayKeycodes(d, &min, &max);
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!syms) return false;
        if (per < 1) {
            XFree(syms);
            return false;
        }
        // Level one of every keycode first, so a keysym found there is typed without Shift. A
        // missing second level of a letter is its upper case, as the core protocol defines.
        for (int level = 0; level < 2; ++level) {
            for (int kc = min; kc <= max; ++kc) {
                const KeySym* row = syms + (kc - min) * per;
                KeySym first = row[0], second = per >= 2 ? row[1] : NoSymbol;
                if (second == NoSymbol) XConvertCase(row[0], &first, &second);
                KeySym ks = level == 0 ? first : (second != first ? second : NoSymbol);
                if (ks != NoSymbol) {
                    levels.emplace(static_cast<uint32_t>(ks),
                                   Stroke{static_cast<uint8_t>(kc), level == 1});
                }
            }
        }
        for (int kc = min; kc <= max; ++kc) {
            const KeySym* row = syms + (kc - min) * per;
            if (std::all_of(row, row + per, [](KeySym k) { return k == NoSymbol; })) {
                spares.push_back(static_cast<uint8_t>(kc));
            }
        }
        XFree(syms);
        return true;
    }
};

// Maps each keycode to its two keysyms (NoSymbol gives a keycode back), one request per run of
// consecutive keycodes.
void change_map(Display* d, std::vector<Remap> remaps) {
    std::sort(remaps.begin(), remaps.end(),
              [](const Remap& a, const Remap& b) { return a.keycode < b.keycode; });
    size_t i = 0;
    while (i < remaps.size()) {
        size_t j = i + 1;
        while (j < remaps.size() && remaps[j].keycode == remaps[j - 1].keycode + 1) ++j;
        std::vector<KeySym> syms;
        for (size_t k = i; k < j; ++k) {
            syms.push_back(remaps[k].keysym);
            syms.push_back(remaps[k].shifted);
        }
        XChangeKeyboardMapping(d, remaps[i].keycode, 2, syms.data(), static_cast<int>(j - i));
        i = j;
    }
}

// A keycode lent to texts on one display. A text that needs it for another character may change
// it once every client its strokes went to has read the map since it was lent, kReadMargin ago
// (see keymap_watch_x11.h), or, where no such client is known, once its settling time is over;
// it waits for a client that does not read the map no longer than kReadLimit after the last
// stroke. The keycode is given back once unused for kGiveBackIdle and read the same way, since
// a receiver may also stall after it has begun to read; in any case after kGiveBackLimit.
struct Loan {
    uint32_t keysym = 0, shifted = 0;
    qv::Instant until = qv::Instant::max();  // last stroke + kSettle
    qv::Instant last = qv::Instant::max();   // last stroke
    std::vector<uint32_t> readers;           // clients its strokes went to
    bool unknown_reader = false;             // strokes went to a client we cannot watch
};

// The loans, guarded by display_mutex(). They are given back on a connection of their own, opened
// when the first keycode is lent and closed when the last one is back: a lost server then fails
// that connection (see session_x11.h), and a later server of the same name is never touched.
// The keymap watch of that display lives as long as that connection.
class Lender {
  public:
    static Lender& get() {
        // Never destroyed: the restorer thread and the exit handler use it until the very end.
        static Lender* lender = new Lender;
        return *lender;
    }

    std::string display;                      // where the loans are
    std::optional<Connection> keeper;         // to that display, while there are loans
    std::unique_ptr<KeymapWatch> watch;       // of that display, while there are loans; may be none
    std::unordered_map<uint8_t, Loan> loans;  // keycode -> loan

    // Loans elsewhere than on the display named `name`, or on a server that is gone, are settled
    // before a text there reads the keyboard map.
    void settle_elsewhere(const std::string& name) {
        if (keeper && (display != name || !keeper->sync())) restore(true);
    }

    // Ready to lend on the display named `name`; false when no connection for giving the
    // keycodes back can be opened.
    bool ready_to_lend(const std::string& name) {
        if (!keeper) {
            if (auto c = Connection::open(name)) keeper.emplace(std::move(*c));
            display = name;
            if (keeper) watch = KeymapWatch::start(name);
        }
        return keeper.has_value();
    }

    // True when every client the strokes of `loan` went to has read the map since the keycode
    // was lent, at least `margin` before `now` (see Loan).
    bool read_by_all(uint8_t kc, const Loan& loan, qv::Instant now, qv::Duration margin) const {
        for (uint32_t client : loan.readers) {
            auto at = watch->read_since_change(client, kc, loan.keysym, loan.shifted);
            if (!at || now < *at + margin) return false;
        }
        return true;
    }

    // Without a working watch, loans are only timed.
    bool timed() const { return !watch || watch->ended(); }

    // True when keycode `kc` may change meaning now.
    bool free_to_change(uint8_t kc, qv::Instant now) const {
        auto it = loans.find(kc);
        if (it == loans.end()) return true;
        const Loan& loan = it->second;
        if (loan.last == qv::Instant::max()) return true;  // mapped, never struck
        if (now >= loan.last + kReadLimit) return true;
        if ((loan.unknown_reader || timed()) && now < loan.until) return false;
        return timed() || read_by_all(kc, loan, now, kReadMargin);
    }

    // True when keycode `kc` can be given back now: unused for a while and read by its readers,
    // or kept too long.
    bool due(uint8_t kc, qv::Instant now) const {
        const Loan& loan = loans.at(kc);
        if (loan.last == qv::Instant::max()) return true;
        if (now >= loan.last + kGiveBackLimit) return true;
        if (now < loan.last + kGiveBackIdle) return false;
        return timed() || loan.unknown_reader || read_by_all(kc, loan, now, kReadMargin);
    }

    // Waits until every keycode of `kcs` is free to change. The wait is bounded by kReadLimit
    // from the keycodes' last strokes.
    void wait_free(const std::vector<uint8_t>& kcs) {
        for (;;) {
            qv::Instant now = qv::now();
            if (std::all_of(kcs.begin(), kcs.end(),
                            [&](uint8_t kc) { return free_to_change(kc, now); })) {
                return;
            }
            if (timed()) {
                std::this_thread::sleep_for(kStep);
            } else {
                watch->wait(now + kStep);  // or the next recorded read, if sooner
            }
        }
    }

    // Wakes the restorer, starting it the first time.
    void schedule() {
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
            std::atexit([] { Lender::get().restore_at_exit(); });
        }
        wake_.notify_one();
    }

    // Gives back every loan that is due (all with `everything`). A keycode that no longer holds
    // what was lent was changed by someone else and is left alone.
    void restore(bool everything) {
        qv::Instant now = qv::now();
        std::vector<uint8_t> back_now;
        for (auto& [kc, loan] : loans) {
            if (everything || due(kc, now)) back_now.push_back(kc);
        }
        if (keeper && !back_now.empty() && !keeper->failed()) {
            Display* d = keeper->display();
            std::vector<Remap> back;
            for (uint8_t kc : back_now) {
                int per = 0;
                KeySym* syms = XGetKeyboardMapping(d, kc, 1, &per);
                const Loan& loan = loans[kc];
                if (syms && per >= 2 && syms[0] == loan.keysym && syms[1] == loan.shifted) {
                    back.push_back({kc, NoSymbol, NoSymbol});
                }
                if (syms) XFree(syms);
            }
            change_map(d, back);
            XSync(d, True);  // and drop the map notices this connection was sent
        }
        for (uint8_t kc : back_now) loans.erase(kc);
        if (loans.empty()) {
            watch.reset();
            keeper.reset();
        }
    }

  private:
    // Between checks of loans whose readers have not read the map yet: by the restorer, by a
    // text that waits.
    static constexpr auto kPoll = std::chrono::milliseconds(20);
    static constexpr auto kStep = std::chrono::milliseconds(2);

    // At exit the last strokes still get a moment to be read (as a text that needs their keycodes
    // would wait), then everything goes back. A thread that is still injecting gets a moment to
    // finish; the process does not wait longer.
    void restore_at_exit() {
        // Polled rather than a timed lock, whose pthread_mutex_clocklock ThreadSanitizer cannot
        // see (it then reports this thread's work on the loans as racing the restorer's).
        std::unique_lock lock(display_mutex(), std::defer_lock);
        const qv::Instant give_up = qv::now() + std::chrono::milliseconds(500);
        while (!lock.try_lock()) {
            if (qv::now() >= give_up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const qv::Instant limit = qv::now() + std::chrono::milliseconds(500);
        for (;;) {
            qv::Instant now = qv::now();
            bool all_read = true;
            for (auto& [kc, loan] : loans) all_read = all_read && free_to_change(kc, now);
            if (all_read || now >= limit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        restore(true);
    }

    void run() {
        std::unique_lock lock(display_mutex());
        for (;;) {
            if (loans.empty()) {
                wake_.wait(lock);
                continue;
            }
            restore(false);
            if (loans.empty()) continue;
            qv::Instant now = qv::now();
            qv::Instant next = qv::Instant::max();
            for (auto& [kc, loan] : loans) {
                qv::Instant idle =
                    loan.last == qv::Instant::max() ? now : loan.last + kGiveBackIdle;
                next = std::min(next, idle > now ? idle : now + kPoll);
            }
            wake_.wait_until(lock, next);
        }
    }

    std::condition_variable_any wake_;
    bool started_ = false;
};

}  // namespace

bool type_text(Connection& connection, std::string_view utf8) {
    Display* d = connection.display();
    auto text = code_points(utf8);
    if (!text || text->empty()) return false;
    Lender& lender = Lender::get();
    const std::string name = DisplayString(d);
    lender.settle_elsewhere(name);

    Keymap map;
    if (!map.read(d)) return false;
    std::unordered_set<uint32_t> needed;
    for (char32_t cp : *text) needed.insert(keysym_for(cp));
    const qv::Instant start = qv::now();
    // Keycodes to borrow: free ones first, then lent ones this text does not need, those free to
    // change first, then those struck longest ago; a character a lent keycode holds is typed
    // there. When that leaves too few, every lent keycode may be borrowed again, and characters
    // are typed on lent keycodes no longer, since one may change meaning within the text.
    auto plan = [&](bool every_loan) {
        auto lookup = [&](uint32_t ks) -> std::optional<Stroke> {
            auto it = map.levels.find(ks);
            if (it == map.levels.end()) return std::nullopt;
            if (every_loan && lender.loans.count(it->second.keycode)) return std::nullopt;
            return it->second;
        };
        std::vector<uint8_t> spares = map.spares;
        std::vector<std::tuple<bool, qv::Instant, uint8_t>> lent;
        for (auto& [kc, loan] : lender.loans) {
            if (every_loan || (!needed.count(loan.keysym) && !needed.count(loan.shifted)))
                lent.push_back({!lender.free_to_change(kc, start), loan.last, kc});
        }
        std::sort(lent.begin(), lent.end());
        for (auto& [busy, last, kc] : lent) spares.push_back(kc);
        return plan_text(*text, lookup, spares);
    };
    auto batches = plan(false);
    if (!batches) batches = plan(true);
    if (!batches) return false;
    bool borrows = false;
    for (const auto& b : *batches) {
        borrows = borrows || !b.remaps.empty();
        for (const auto& s : b.strokes) borrows = borrows || lender.loans.count(s.keycode);
    }
    if (borrows && !lender.ready_to_lend(name)) return false;
    bool needs_shift = false;
    for (const auto& b : *batches) {
        for (const auto& s : b.strokes) needs_shift = needs_shift || s.shift;
    }
    KeyCode shift = needs_shift ? modifier_keycode(d, ShiftMapIndex) : 0;
    if (needs_shift && !shift) return false;
    // The client the strokes go to, whose reading of the map the loans wait for.
    uint32_t reader = borrows && lender.watch ? receiving_client(d, *lender.watch) : 0;

    bool ok = true;
    for (const auto& batch : *batches) {
        // A keycode changes meaning only once its earlier strokes are safe (see Loan). And the
        // map changes at all only once the strokes on every lent keycode are: a client that
        // learns of a change while it is still translating earlier keys can lose it (Xlib
        // forgets a change notice that arrives while it is reading the map for an earlier one),
        // and would then translate the newly lent keycodes with their old meaning.
        std::vector<uint8_t> changing;
        if (!batch.remaps.empty()) {
            for (const auto& [kc, loan] : lender.loans) changing.push_back(kc);
        }
        lender.wait_free(changing);
        change_map(d, batch.remaps);
        for (const auto& r : batch.remaps) {
            Loan loan;
            loan.keysym = r.keysym;
            loan.shifted = r.shifted;
            lender.loans[r.keycode] = loan;
        }
        for (const auto& s : batch.strokes) {
            if (s.shift) ok = XTestFakeKeyEvent(d, shift, True, CurrentTime) && ok;
            ok = XTestFakeKeyEvent(d, s.keycode, True, CurrentTime) && ok;
            ok = XTestFakeKeyEvent(d, s.keycode, False, CurrentTime) && ok;
            if (s.shift) ok = XTestFakeKeyEvent(d, shift, False, CurrentTime) && ok;
        }
        ok = connection.sync() && ok;
        const qv::Instant struck = qv::now();
        for (const auto& s : batch.strokes) {
            auto it = lender.loans.find(s.keycode);
            if (it == lender.loans.end()) continue;
            Loan& loan = it->second;
            loan.last = struck;
            loan.until = struck + kSettle;
            if (reader == 0) {
                loan.unknown_reader = true;
            } else if (std::find(loan.readers.begin(), loan.readers.end(), reader) ==
                       loan.readers.end()) {
                loan.readers.push_back(reader);
            }
        }
        if (!ok) break;
    }
    if (!lender.loans.empty()) lender.schedule();
    return ok;
}

}  // namespace qv::input::x11
