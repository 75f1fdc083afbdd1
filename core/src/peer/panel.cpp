#include "core/src/peer/panel.h"

#include <mutex>

namespace qv::peer {
namespace {

std::mutex& guard() {
    static std::mutex m;
    return m;
}

std::weak_ptr<Panel>& slot() {
    static std::weak_ptr<Panel> registered;
    return registered;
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
