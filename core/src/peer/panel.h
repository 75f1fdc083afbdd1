// peer::PANEL: the process-wide, set-once registration of the web bridge's Link, read by the
// command surface (a paired phone makes every command but "STOP" busy). A weak reference, so the
// registration never keeps the Link alive. Absent in the --pair-local and --peer-mcp modes.
#pragma once

#include <memory>

#include "core/src/bridge/link.h"

namespace qv::peer {

// Registers `link` unless one is registered already.
void register_panel(const std::shared_ptr<bridge::Shared>& link);
// The registered Link while it is alive.
std::shared_ptr<bridge::Shared> panel();

}  // namespace qv::peer
