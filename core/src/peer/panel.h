// peer::Panel: what the command surface needs of the web bridge's Link — its lock, taken before
// the peer state's, and whether a phone is paired (a paired phone makes every command but "STOP"
// busy). The bridge implements it; the peer link sees nothing else of the bridge. The
// registration is process-wide and set once, and a weak reference, so it never keeps the Link
// alive. Absent in the --pair-local and --peer-mcp modes.
#pragma once

#include <memory>
#include <mutex>

namespace qv::peer {

class Panel {
  public:
    virtual ~Panel() = default;
    // Takes the Link's mutex; held for one whole command, before the peer state is locked.
    virtual std::unique_lock<std::mutex> lock() = 0;
    // With the lock held: a phone is paired.
    virtual bool phone_paired() const = 0;
};

// Registers `panel` unless one is registered already.
void register_panel(const std::shared_ptr<Panel>& panel);
// The registered panel while it is alive.
std::shared_ptr<Panel> panel();

}  // namespace qv::peer
