#!/usr/bin/env bash
# Measures qv-relay against socat and direct loopback TCP, behind HAProxy against alone, with its
# memory bound against the kernel's automatic buffers, honest pairs under attack against
# unattacked, one pair over IPv6 against IPv4, and in a churn soak (10 minutes unless
# QV_RELAY_SOAK_SECONDS says otherwise); writes bench/relay/RESULTS.md. QV_RELAY_FORMER may name a
# qv-relay built from before the memory bound, measured beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
cmake --build "$build" --target relay_bench relay_scale_bench qv-relay -j4 >/dev/null
command -v socat >/dev/null || { echo "socat is missing (make deps)" >&2; exit 1; }
[ -x /usr/sbin/haproxy ] || { echo "haproxy is missing (make deps)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/relay/relay_bench" "$build/bin/qv-relay" "$(command -v socat)" >"$out"
echo >>"$out"
"$build/bench/relay/relay_scale_bench" "$build/bin/qv-relay" "$here/../../deploy/haproxy/qv-relay.cfg" \
  scale 7 >>"$out"
echo >>"$out"
"$build/bench/relay/relay_scale_bench" "$build/bin/qv-relay" "$here/../../deploy/haproxy/qv-relay.cfg" \
  attack >>"$out"
echo >>"$out"
"$build/bench/relay/relay_scale_bench" "$build/bin/qv-relay" "$here/../../deploy/haproxy/qv-relay.cfg" \
  ipv6 5 >>"$out"
echo >>"$out"
"$build/bench/relay/relay_scale_bench" "$build/bin/qv-relay" "$here/../../deploy/haproxy/qv-relay.cfg" \
  soak "${QV_RELAY_SOAK_SECONDS:-600}" >>"$out"
{
  cat "$out"
  echo
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, $(uname -r)."
} >"$here/RESULTS.md"
cat "$here/RESULTS.md"
