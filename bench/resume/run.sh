#!/usr/bin/env bash
# Resumption of a protocol-2 session through the relay: the technician's link is cut for 10 s
# (nftables in its namespace), then the time from the link coming back until its status shows
# the session again, against the time the same pair took to meet in the first place (a code
# typed until the session shows), medians of several runs; and the bytes per second on the
# technician's link over an idle minute, protocol 2 against a session of the first protocol.
# Writes bench/resume/RESULTS.md.
set -uo pipefail
QV_BUILD=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/twohost/harness.sh"
runs=${QV_RESUME_RUNS:-5}
idle=${QV_RESUME_IDLE_SECONDS:-60}
relay_text="Relay principale · sessione cifrata di 15 minuti"

twohost_setup || { echo "cannot create network namespaces" >&2; exit 1; }
start_relay
start_core a
start_core b

ms() { echo $(( $(date +%s%N) / 1000000 )); }
# until_status HOST TEXT: polls as fast as the front-end answers; 0 when TEXT came within 30 s.
until_status() {
  local end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ]; do
    [ "$(field 3 "$(say "$1" "")")" = "$2" ] && return 0
  done
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
link_bytes() {
  local rx tx
  rx=$(in_ns b cat "/sys/class/net/vb$TH_ID/statistics/rx_bytes")
  tx=$(in_ns b cat "/sys/class/net/vb$TH_ID/statistics/tx_bytes")
  echo $((rx + tx))
}

meet=() back=()
for i in $(seq "$runs"); do
  offer=$(field 2 "$(say a "peer CODE")")
  t0=$(ms)
  say b "peer JOIN ${offer%% QVR-*}" > /dev/null
  until_status b "$relay_text" || { echo "no session" >&2; exit 1; }
  meet+=($(( $(ms) - t0 )))
  until_status a "$relay_text"
  link_down b; sleep 10; link_up b
  t0=$(ms)
  until_status b "$relay_text" || { echo "no resumption" >&2; exit 1; }
  back+=($(( $(ms) - t0 )))
  say b "peer STOP" > /dev/null
  until_status a "Collegamento chiuso"
done
meet_ms=$(printf '%s\n' "${meet[@]}" | median)
back_ms=$(printf '%s\n' "${back[@]}" | median)

# Idle bytes per second on the technician's link: protocol 2, then the first protocol.
rate() {
  local offer=$1 b0 b1
  say b "peer JOIN $offer" > /dev/null
  until_status b "$relay_text"
  sleep 2
  b0=$(link_bytes); sleep "$idle"; b1=$(link_bytes)
  say b "peer STOP" > /dev/null
  until_status a "Collegamento chiuso"
  echo $(( (b1 - b0) / idle ))
}
offer=$(field 2 "$(say a "peer INVITE2")")
idle2=$(rate "$offer")
offer=$(field 2 "$(say a "peer INVITE")")
idle1=$(rate "$offer")

cat > "$here/RESULTS.md" <<MD
## Resumption (\`bench/resume\`)

Two network namespaces and qv-relay in a third; the technician's link cut for 10 s with
nftables, $runs runs, medians; status polled as fast as the front-end answers.

| figure | value | baseline | ratio | goal |
|---|---|---|---|---|
| link back → session shown again | $back_ms ms | $meet_ms ms (code typed → session shown) | $(awk -v a="$back_ms" -v b="$meet_ms" 'BEGIN {printf "%.2f", a / b}') | ≤ 2000 ms |
| bytes per second on an idle session's link (both ways, over ${idle} s) | $idle2 B/s (protocol 2) | $idle1 B/s (first protocol) | $(awk -v a="$idle2" -v b="$idle1" 'BEGIN {printf "%.2f", a / b}') | a few bytes a second |

Measured $(date -u +%Y-%m-%d) on $(nproc) cores.
MD
cat "$here/RESULTS.md"
