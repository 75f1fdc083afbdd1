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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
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

// A keycode lent to texts on one display, until its settling time has passed.
struct Loan {
    uint32_t keysym, shifted;
    qv::Instant until;
};

// The loans, guarded by display_mutex(). They are given back on a connection of their own, opened
// when the first keycode is lent and closed when the last one is back: a lost server then fails
// that connection (see session_x11.h), and a later server of the same name is never touched.
class Lender {
  public:
    static Lender& get() {
        // Never destroyed: the restorer thread and the exit handler use it until the very end.
        static Lender* lender = new Lender;
        return *lender;
    }

    std::string display;                      // where the loans are
    std::optional<Connection> keeper;         // to that display, while there are loans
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
        }
        return keeper.has_value();
    }

    // Wakes the restorer for the earliest loan, starting it the first time.
    void schedule() {
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
            std::atexit([] { Lender::get().restore_at_exit(); });
        }
        wake_.notify_one();
    }

    // Gives back every loan whose settling time is over (all with `everything`). A keycode that
    // no longer holds what was lent was changed by someone else and is left alone.
    void restore(bool everything) {
        qv::Instant now = qv::now();
        std::vector<uint8_t> due;
        for (auto& [kc, loan] : loans) {
            if (everything || loan.until <= now) due.push_back(kc);
        }
        if (keeper && !due.empty() && !keeper->failed()) {
            Display* d = keeper->display();
            std::vector<Remap> back;
            for (uint8_t kc : due) {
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
        for (uint8_t kc : due) loans.erase(kc);
        if (loans.empty()) keeper.reset();
    }

  private:
    // At exit the last strokes still get their settling time, then everything goes back. A
    // thread that is still injecting gets a moment to finish; the process does not wait longer.
    void restore_at_exit() {
        // Polled rather than a timed lock, whose pthread_mutex_clocklock ThreadSanitizer cannot
        // see (it then reports this thread's work on the loans as racing the restorer's).
        std::unique_lock lock(display_mutex(), std::defer_lock);
        const qv::Instant give_up = qv::now() + std::chrono::milliseconds(500);
        while (!lock.try_lock()) {
            if (qv::now() >= give_up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        qv::Instant last = qv::Instant::min();
        for (auto& [kc, loan] : loans) last = std::max(last, loan.until);
        if (qv::now() < last) std::this_thread::sleep_until(last);
        restore(true);
    }

    void run() {
        std::unique_lock lock(display_mutex());
        for (;;) {
            if (loans.empty()) {
                wake_.wait(lock);
                continue;
            }
            qv::Instant next = qv::Instant::max();
            for (auto& [kc, loan] : loans) next = std::min(next, loan.until);
            if (qv::now() < next) {
                wake_.wait_until(lock, next);
                continue;
            }
            restore(false);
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
    auto lookup = [&](uint32_t ks) -> std::optional<Stroke> {
        auto it = map.levels.find(ks);
        if (it == map.levels.end()) return std::nullopt;
        return it->second;
    };
    // Keycodes to borrow: free ones first, then lent ones this text does not need, those that
    // settle first before the others.
    std::unordered_set<uint32_t> needed;
    for (char32_t cp : *text) needed.insert(keysym_for(cp));
    std::vector<uint8_t> spares = map.spares;
    std::vector<std::pair<qv::Instant, uint8_t>> lent;
    for (auto& [kc, loan] : lender.loans) {
        if (!needed.count(loan.keysym) && !needed.count(loan.shifted))
            lent.push_back({loan.until, kc});
    }
    std::sort(lent.begin(), lent.end());
    for (auto& [until, kc] : lent) spares.push_back(kc);

    auto batches = plan_text(*text, lookup, spares);
    if (!batches) return false;
    bool borrows = std::any_of(batches->begin(), batches->end(),
                               [](const Batch& b) { return !b.remaps.empty(); });
    if (borrows && !lender.ready_to_lend(name)) return false;
    bool needs_shift = false;
    for (const auto& b : *batches) {
        for (const auto& s : b.strokes) needs_shift = needs_shift || s.shift;
    }
    KeyCode shift = needs_shift ? modifier_keycode(d, ShiftMapIndex) : 0;
    if (needs_shift && !shift) return false;

    bool ok = true;
    for (const auto& batch : *batches) {
        // A keycode changes meaning only once its earlier strokes have settled.
        qv::Instant ready = qv::Instant::min();
        for (const auto& r : batch.remaps) {
            auto it = lender.loans.find(r.keycode);
            if (it != lender.loans.end()) ready = std::max(ready, it->second.until);
        }
        if (qv::now() < ready) std::this_thread::sleep_until(ready);
        change_map(d, batch.remaps);
        for (const auto& r : batch.remaps) {
            lender.loans[r.keycode] = Loan{r.keysym, r.shifted, qv::Instant::max()};
        }
        for (const auto& s : batch.strokes) {
            if (s.shift) ok = XTestFakeKeyEvent(d, shift, True, CurrentTime) && ok;
            ok = XTestFakeKeyEvent(d, s.keycode, True, CurrentTime) && ok;
            ok = XTestFakeKeyEvent(d, s.keycode, False, CurrentTime) && ok;
            if (s.shift) ok = XTestFakeKeyEvent(d, shift, False, CurrentTime) && ok;
        }
        ok = connection.sync() && ok;
        qv::Instant settled = qv::now() + kSettle;
        for (const auto& s : batch.strokes) {
            auto it = lender.loans.find(s.keycode);
            if (it != lender.loans.end()) it->second.until = settled;
        }
        if (!ok) break;
    }
    // Keycodes remapped but never struck (a failed batch) settle from now.
    for (auto& [kc, loan] : lender.loans) {
        if (loan.until == qv::Instant::max()) loan.until = qv::now() + kSettle;
    }
    if (!lender.loans.empty()) lender.schedule();
    return ok;
}

}  // namespace qv::input::x11
