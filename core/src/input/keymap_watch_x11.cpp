#include "core/src/input/keymap_watch_x11.h"

#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/record.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace qv::input::x11 {

// What the recording thread has seen, in the server's order: `seq` numbers the recorded requests.
struct KeymapWatch::State {
    struct Change {
        uint32_t keysym = 0, shifted = 0;
        uint64_t seq = 0;  // 0: no change seen
    };
    struct Read {
        uint64_t seq = 0;  // 0: none
        qv::Instant at{};  // when it was seen
    };
    struct Reads {
        Read all;                      // last read of the whole map
        std::array<Read, 256> keys{};  // last read of each keycode
    };

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    int xkb_major = -1;
    bool started = false, ended = false;
    bool returned = false;  // the recording thread has left XRecordEnableContext
    uint64_t seq = 0;
    std::array<Change, 256> changes{};
    std::unordered_map<uint32_t, Reads> reads;  // client resource base -> its reads
};

namespace {

// How long the destructor waits for the recording thread to end.
constexpr std::chrono::milliseconds kEndWait{500};

// The recorded bytes are in the recorded client's byte order, which is ours unless `swapped`.
uint32_t card32(const unsigned char* p, bool swapped) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
}

uint16_t card16(const unsigned char* p, bool swapped) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap16(v) : v;
}

void mark_read(KeymapWatch::State::Reads& r, unsigned first, unsigned count,
               KeymapWatch::State::Read read) {
    for (unsigned kc = first; kc < first + count && kc < 256; ++kc) r.keys[kc] = read;
}

// One recorded request, on the recording thread. Layouts: ChangeKeyboardMapping has the keycode
// count at 1, the first keycode at 4, keysyms per keycode at 5 and the keysyms from 8;
// GetKeyboardMapping the first keycode at 4 and the count at 5; XKB's GetMap the full and partial
// component masks at 6 and 8 and the first keycode of its keysyms and their count at 12 and 13.
void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* st = reinterpret_cast<KeymapWatch::State*>(closure);
    {
        std::lock_guard lock(st->mu);
        if (data->category == XRecordStartOfData) st->started = true;
        if (data->category == XRecordEndOfData) st->ended = true;
        if (data->category == XRecordFromClient && data->data) {
            const unsigned char* p = data->data;
            const size_t len = size_t(data->data_len) * 4;
            const bool sw = data->client_swapped;
            const uint64_t seq = ++st->seq;
            const KeymapWatch::State::Read read{seq, qv::now()};
            if (p[0] == X_ChangeKeyboardMapping && len >= 8) {
                unsigned count = p[1], first = p[4], per = p[5];
                for (unsigned i = 0; i < count && first + i < 256 && per > 0; ++i) {
                    size_t at = 8 + size_t(4) * i * per;
                    if (at + 4 > len) break;
                    auto& c = st->changes[first + i];
                    c.keysym = card32(p + at, sw);
                    c.shifted = per >= 2 && at + 8 <= len ? card32(p + at + 4, sw) : NoSymbol;
                    c.seq = seq;
                }
            } else if (p[0] == X_GetKeyboardMapping && len >= 6) {
                mark_read(st->reads[data->id_base], p[4], p[5], read);
            } else if (st->xkb_major >= 0 && p[0] == st->xkb_major && len >= 14 &&
                       p[1] == X_kbGetMap) {
                auto& r = st->reads[data->id_base];
                if (card16(p + 6, sw) & XkbKeySymsMask) {
                    r.all = read;
                } else if (card16(p + 8, sw) & XkbKeySymsMask) {
                    mark_read(r, p[12], p[13], read);
                }
            }
        }
    }
    st->cv.notify_all();
    XRecordFreeData(data);
}

}  // namespace

std::unique_ptr<KeymapWatch> KeymapWatch::start(const std::string& name) {
    auto control = Connection::open(name);
    if (!control) return nullptr;
    auto data = Connection::open(name);
    if (!data) return nullptr;
    Display* d = control->display();
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(d, &major, &minor) || control->failed()) return nullptr;

    auto state = std::make_shared<State>();
    int event_base, error_base;
    if (!XQueryExtension(d, "XKEYBOARD", &state->xkb_major, &event_base, &error_base)) {
        state->xkb_major = -1;
    }
    XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
    if (!ranges[0] || !ranges[1]) {
        XFree(ranges[0]);
        XFree(ranges[1]);
        return nullptr;
    }
    ranges[0]->core_requests.first = X_ChangeKeyboardMapping;
    ranges[0]->core_requests.last = X_GetKeyboardMapping;
    int nranges = 1;
    if (state->xkb_major >= 0) {
        ranges[1]->ext_requests.ext_major.first = ranges[1]->ext_requests.ext_major.last =
            static_cast<unsigned char>(state->xkb_major);
        ranges[1]->ext_requests.ext_minor.first = ranges[1]->ext_requests.ext_minor.last =
            X_kbGetMap;
        nranges = 2;
    }
    XRecordClientSpec all = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(d, 0, &all, 1, ranges, nranges);
    XFree(ranges[0]);
    XFree(ranges[1]);
    if (!context || !control->sync()) return nullptr;

    // The recording thread owns the data connection; it ends when the context is disabled or
    // the server goes away, and says so (returned) as soon as it has left Xlib's recording. Then it
    // closes the connection under the display lock, like all other X work: at exit that lock is
    // kept from the moment Xlib's own exit handlers may tear down what XCloseDisplay uses.
    std::thread([state, data = std::optional<Connection>(std::move(*data)), context]() mutable {
        XRecordEnableContext(data->display(), context, on_record,
                             reinterpret_cast<XPointer>(state.get()));
        {
            std::lock_guard lock(state->mu);
            state->ended = state->returned = true;
        }
        state->cv.notify_all();
        std::lock_guard lock(display_mutex());
        data.reset();
    }).detach();

    std::unique_ptr<KeymapWatch> watch(new KeymapWatch(std::move(*control), state, context));
    std::unique_lock lock(state->mu);
    if (!state->cv.wait_for(lock, std::chrono::seconds(1),
                            [&] { return state->started || state->ended; }) ||
        !state->started) {
        return nullptr;  // the destructor disables the context
    }
    return watch;
}

KeymapWatch::KeymapWatch(Connection control, std::shared_ptr<State> state, unsigned long context)
    : control_(std::move(control)), state_(std::move(state)), context_(context) {}

KeymapWatch::~KeymapWatch() {
    if (!control_.failed()) {
        XRecordDisableContext(control_.display(), context_);
        XRecordFreeContext(control_.display(), context_);
        XFlush(control_.display());
    }
    // The recording thread leaves Xlib's recording before the owner goes on (at exit: before the
    // exit handlers); a server that no longer answers is waited for no longer than kEndWait.
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, kEndWait, [&] { return state_->returned; });
}

uint32_t KeymapWatch::client_of(Window window) {
    if (window == None || control_.failed()) return 0;
    // The server names a context's clients by their resource base, whatever resource named them.
    Display* d = control_.display();
    XRecordRange* range = XRecordAllocRange();
    if (!range) return 0;
    XRecordClientSpec spec = window;
    XRecordContext probe = XRecordCreateContext(d, 0, &spec, 1, &range, 1);
    XFree(range);
    uint32_t client = 0;
    XRecordState* state = nullptr;
    if (probe && XRecordGetContext(d, probe, &state) && state) {
        if (state->nclients == 1) client = static_cast<uint32_t>(state->client_info[0]->client);
        XRecordFreeState(state);
    }
    if (probe) XRecordFreeContext(d, probe);
    if (!control_.sync()) return 0;  // a window that is gone fails the probe
    return client;
}

std::optional<qv::Instant> KeymapWatch::read_since_change(uint32_t client, uint8_t keycode,
                                                          uint32_t keysym, uint32_t shifted) const {
    std::lock_guard lock(state_->mu);
    const auto& change = state_->changes[keycode];
    if (change.seq == 0 || change.keysym != keysym || change.shifted != shifted) return {};
    auto it = state_->reads.find(client);
    if (it == state_->reads.end()) return {};
    const auto& all = it->second.all;
    const auto& key = it->second.keys[keycode];
    const auto& last = all.seq > key.seq ? all : key;
    if (last.seq <= change.seq) return {};
    return last.at;
}

void KeymapWatch::wait(qv::Instant deadline) const {
    std::unique_lock lock(state_->mu);
    const uint64_t seen = state_->seq;
    state_->cv.wait_until(lock, deadline, [&] { return state_->seq != seen || state_->ended; });
}

bool KeymapWatch::ended() const {
    std::lock_guard lock(state_->mu);
    return state_->ended;
}

uint32_t receiving_client(Display* d, KeymapWatch& watch) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None) return 0;
    Window root = DefaultRootWindow(d);
    if (focus == PointerRoot || focus == root) {
        // The keys go to the window under the pointer: the deepest one.
        Window at = root, r, child = None;
        int rx, ry, wx, wy;
        unsigned mask;
        focus = None;
        while (XQueryPointer(d, at, &r, &child, &rx, &ry, &wx, &wy, &mask) && child != None) {
            focus = at = child;
        }
        if (focus == None) return 0;
    }
    return watch.client_of(focus);
}

}  // namespace qv::input::x11
