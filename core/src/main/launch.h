// launch: the session program — the Link, the two loopback listeners, each with its accepting
// thread and four HTTP workers, the local control socket and session file, the expiry thread, then
// the front-end loop on the calling (main) thread until standard input ends. Worker threads are
// never joined.
#pragma once

#include "common/i18n.h"

namespace qv::launch {

inline constexpr const char* kStartupFailure =
    N_("Avvio non riuscito. Controlla se Quorvane è già aperto.");

// Runs the session program; returns when the front-end closes standard input or start-up fails.
// `codes`: the front-end asked for the state word beside each status text.
void run(bool codes = false);

}  // namespace qv::launch
