#!/usr/bin/env bash
# File transfers against the channel alone, measured in the same run:
#   loopback, one process: a 1 GiB file from one session loop to the other through qv-relay,
#     against the channel itself pumping as many bytes through the same relay (both ends in
#     this process; this is what the processor can do, with the file read, hashed and written);
#   across links: the customer (a) and the technician (b) in network namespaces joined to the
#     relay's (r) by vde links with a delay and a bandwidth limit (bench/e2e/vde_links.sh); a file
#     offered by the technician's QVCore ("peer SEND", accepted by a fixture consent dialog next
#     to a test copy of QVCore) until its status says it was delivered, against the channel alone
#     (files_bench pump on both sides, the same relay and link);
#   beside a desktop session: bench/e2e/links.sh on its 40 ms · 20 Mbit/s link, whose protocol-2
#     session types a latency series on the still screen and another while the customer sends
#     the technician a file (one run of each series, medians over its keys).
# Medians of several runs. Writes bench/files/RESULTS.md.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-build}")
bench=$build/bench/files/files_bench
[ -x "$bench" ] || { echo "missing $bench (build the files_bench target)" >&2; exit 1; }
RUNS=${QV_BENCH_RUNS:-3}

median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# One link: DELAY_MS (each wirefilter, each way) BYTES_PER_S MIB; prints "channel files" MB/s.
if [ "${2:-}" = "--link" ]; then
  QV_BUILD=$build
  . "$root/tests/twohost/harness.sh"
  . "$root/bench/e2e/vde_links.sh"
  vde_links "$3" "$3" "-b $4" || exit 1
  ip netns exec "$(ns r)" "$RELAY" --listen "$RELAY_ENDPOINT" 2>> "$TH_DIR/relay.log" &
  TH_PIDS+=($!)
  sleep 0.3
  mib=$5
  # The channel alone, a → b.
  channel=()
  for _ in $(seq "$RUNS"); do
    room=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    key=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
    ip netns exec "$(ns b)" timeout 120 "$bench" pump "$RELAY_ENDPOINT" "$room" "$key" "$mib" send &
    sender=$!
    sleep 0.3
    channel+=("$(ip netns exec "$(ns a)" timeout 120 "$bench" pump "$RELAY_ENDPOINT" "$room" "$key" "$mib" receive)")
    wait "$sender"
  done
  # A file, b → a, through both QVCores.
  for h in a b; do
    top=$TH_DIR/$h/bundle/Contents
    mkdir -p "$top/MacOS" "$top/Helpers/QVSupport.app/Contents/MacOS"
    cp "$CORE" "$top/MacOS/QVCore"
    printf '#!/bin/sh\necho yes\n' > "$top/Helpers/QVSupport.app/Contents/MacOS/QVConsent"
    chmod +x "$top/Helpers/QVSupport.app/Contents/MacOS/QVConsent"
  done
  CORE=$TH_DIR/a/bundle/Contents/MacOS/QVCore start_core a
  CORE=$TH_DIR/b/bundle/Contents/MacOS/QVCore start_core b
  head -c "${mib}M" /dev/urandom > "$TH_DIR/b/payload.bin"
  relay_text="Relay principale · sessione cifrata di 15 minuti"
  say b "peer JOIN $(field 2 "$(say a "peer INVITE2")")" > /dev/null
  wait_status a "$relay_text" 20 > /dev/null || { echo "no session" >&2; exit 1; }
  wait_status b "$relay_text" 20 > /dev/null
  files=()
  for run in $(seq "$RUNS"); do
    start=$(date +%s.%N)
    say b "peer SEND $TH_DIR/b/payload.bin" > /dev/null
    while [ "$(field 3 "$(say b "")")" != "File «payload.bin» consegnato" ]; do
      sleep 0.02
      [ "$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN {print (n - s > 300)}')" = 1 ] && { echo "no delivery" >&2; exit 1; }
    done
    files+=("$(awk -v s="$start" -v n="$(date +%s.%N)" -v b=$((mib << 20)) 'BEGIN {printf "%.2f", b / 1e6 / (n - s)}')")
    rm -f "$TH_DIR/a/home/Downloads/"*
  done
  echo "$(printf '%s\n' "${channel[@]}" | median) $(printf '%s\n' "${files[@]}" | median)"
  exit 0
fi

loop=()
for _ in $(seq "$RUNS"); do
  loop+=("$("$bench" "$build/bin/qv-relay" 39395 1024 1 | awk '{print $2, $3}')")
done
loop_channel=$(printf '%s\n' "${loop[@]}" | awk '{print $1}' | median)
loop_files=$(printf '%s\n' "${loop[@]}" | awk '{print $2}' | median)
links=("20 ms each way · 2.5 MB/s (20 Mbit/s)|20|2500000|32" "5 ms each way · 12.5 MB/s (100 Mbit/s)|5|12500000|128")
rows=()
for spec in "${links[@]}"; do
  IFS='|' read -r name delay rate mib <<< "$spec"
  r=$("$0" "$build" --link "$delay" "$rate" "$mib") || { echo "link $name failed" >&2; exit 1; }
  read -r c f <<< "$r"
  rows+=("| $name, $mib MiB | $f MB/s | channel alone: $c MB/s | $(ratio "$f" "$c") | ≥ 0.8 |")
done
desk=$(QV_BENCH_LINK=files "$root/bench/e2e/links.sh" --link "$build" 10 2500000) ||
  { echo "the desktop session's link failed" >&2; exit 1; }
get() { sed -n "s/^$1=//p" <<< "$desk"; }
still=$(get p2_type_still_ms); during=$(get p2_type_file_ms)
{
  echo "## files"
  echo
  echo "Medians of $RUNS runs (\`bench/files/run.sh\`), $(date -u +%Y-%m-%d), $(nproc) cores. A file sent"
  echo "through qv-relay by the session's file transfers, against the channel alone over the same"
  echo "relay and link in the same run. Across links: two network namespaces, each joined to the"
  echo "relay's by a wirefilter with the delay and bandwidth named; the file is offered with"
  echo "\`peer SEND\` and timed until the sender's status says it was delivered (the receiver has"
  echo "checked its digest and named it)."
  echo
  echo "| path | file | baseline (same run) | ratio | goal |"
  echo "|---|---|---|---|---|"
  for row in "${rows[@]}"; do echo "$row"; done
  echo "| loopback, one process, 1 GiB | $loop_files MB/s | channel alone: $loop_channel MB/s | $(ratio "$loop_files" "$loop_channel") | |"
  echo
  echo "Beside a desktop session (protocol 2, 40 ms round trip, 20 Mbit/s, \`bench/e2e/links.sh\`):"
  echo "typing latency, median of its keys, while the customer sends the technician a file, against"
  echo "the same series on the still screen without one, same session."
  echo
  echo "| figure | during a file | without (same run) | ratio | goal |"
  echo "|---|---|---|---|---|"
  echo "| typing latency | $during ms | $still ms | $(ratio "$during" "$still") | ≤ 1.5 |"
  echo "| link use of the technician's link while typing | $(get p2_file_link_kbit) kbit/s | | | |"
} > "$here/RESULTS.md"
cat "$here/RESULTS.md"
