#!/usr/bin/env bash
# Measures qv-relay against socat and direct loopback TCP; writes bench/relay/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
cmake --build "$build" --target relay_bench qv-relay -j4 >/dev/null
command -v socat >/dev/null || { echo "socat is missing (make deps)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/relay/relay_bench" "$build/bin/qv-relay" "$(command -v socat)" >"$out"
{
  cat "$out"
  echo
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, $(uname -r)."
} >"$here/RESULTS.md"
cat "$here/RESULTS.md"
