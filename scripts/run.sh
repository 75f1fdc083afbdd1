#!/usr/bin/env bash
# The main job: qv-relay on the relay endpoint (QUORVANE_RELAY, by default 127.0.0.1:39390) when
# that is an address of this machine, then the Quorvane window when a display is there (DISPLAY
# or WAYLAND_DISPLAY set), or else QVCore in this terminal; the relay stops with either.
#   scripts/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
endpoint=${QUORVANE_RELAY-127.0.0.1:39390}
state=${HOME:?HOME must be set}/.local/state/quorvane
mkdir -p "$state"
log=$state/qv-relay.log

relay_pid=
stop_relay() {
  if [ -n "$relay_pid" ]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
}
trap stop_relay EXIT
trap 'exit 130' INT TERM

"$build/bin/qv-relay" --listen "$endpoint" 2>>"$log" &
relay_pid=$!
# The relay either listens or stops at once (address in use, not an address of this machine).
sleep 0.3
if ! kill -0 "$relay_pid" 2>/dev/null; then
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=
  echo "Quorvane: no relay started on '$endpoint' here (see $log); QVCore uses the relay there." >&2
else
  echo "Quorvane: relay on $endpoint (log: $log)." >&2
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Quorvane: opening the window; closing it ends the session." >&2
  "$build/Quorvane.app/Contents/MacOS/Quorvane"
else
  echo "Quorvane: no display; type 'peer INVITE', 'peer JOIN <invite>', 'approve <code>', 'stop', or an empty line." >&2
  "$build/Quorvane.app/Contents/MacOS/QVCore"
fi
