/*
 * Chooses the clipboard backend by session type, and reports its failure without trying the other
 * one.
 */
#include "core/src/clipboard/desktop.h"

#include "common/monitors_wayland.h"

namespace qv::clipboard {

qv::Result<std::unique_ptr<Desktop>> open_desktop(Desktop::Copied copied) {
    if (qv::wayland::session()) return open_wlr(std::move(copied));
    return open_x11(std::move(copied));
}

}  // namespace qv::clipboard
