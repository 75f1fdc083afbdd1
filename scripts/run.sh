#!/usr/bin/env bash
# Starts qv-relay on the default relay endpoint, then QVCore in this terminal; the relay stops with it.
set -euo pipefail
build=${1:-build}
relay_pid=
if [ -x "$build/bin/qv-relay" ]; then
  "$build/bin/qv-relay" --listen 127.0.0.1:39390 2>>"${TMPDIR:-/tmp}/qv-relay.log" &
  relay_pid=$!
  trap 'kill "$relay_pid" 2>/dev/null || true' EXIT
fi
echo "Quorvane: type 'peer INVITE', 'peer JOIN <invite>', 'approve <code>', 'stop', or an empty line." >&2
"$build/Quorvane.app/Contents/MacOS/QVCore"
