#!/usr/bin/env bash
# Desktop app benchmark: start to first status against a minimal GTK 3 window, and the idle CPU
# of the app with its QVCore over 60 s (app_bench.py), in a private network namespace (the
# bridge's fixed ports) with its own Xvfb and D-Bus session. Writes bench/app/RESULTS.md.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
unshare -n bash -c 'ip link set lo up; exec dbus-run-session -- /usr/bin/python3 "$1" "$2" "$3"' \
  bench "$here/app_bench.py" "$build" "$here/RESULTS.md" 2> >(grep -v -e '^dbus-daemon' -e SpiRegistry >&2)
