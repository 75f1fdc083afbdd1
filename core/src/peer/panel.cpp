#include "core/src/peer/panel.h"

#include <mutex>

namespace qv::peer {
namespace {

// Never destroyed: detached session threads reach the panel while the exit handlers run.
std::mutex& guard() {
    static auto* m = new std::mutex;
    return *m;
}

std::weak_ptr<Panel>& slot() {
    static auto* registered = new std::weak_ptr<Panel>;
    return *registered;
}

bool& set() {
    static bool done = false;
    return done;
}

}  // namespace

void register_panel(const std::shared_ptr<Panel>& panel) {
    std::lock_guard lock(guard());
    if (set()) return;
    slot() = panel;
    set() = true;
}

std::shared_ptr<Panel> panel() {
    std::lock_guard lock(guard());
    return slot().lock();
}

}  // namespace qv::peer
