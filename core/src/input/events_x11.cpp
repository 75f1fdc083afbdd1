// X11 backend of input injection: XTest on $DISPLAY, monitors from XRandR 1.5.
#include "core/src/input/input.h"

namespace input::platform {

bool desktop(const InputAction&) { return false; }
bool targeted(const InputAction&, uint32_t) { return false; }

}  // namespace input::platform
