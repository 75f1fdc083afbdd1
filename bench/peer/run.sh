#!/usr/bin/env bash
# Peer link benchmark: QVCore --pair-local round trip (process start, handshake, command, reply)
# against --pair-local answering OFFLINE with nothing running (process start and exit alone), and
# the CPU time of QVCore over 60 s of an idle session and of a session with a desktop session
# open but no frames (the viewer waiting for the customer's consent). Writes RESULTS.md.
set -uo pipefail
QV_BUILD=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/twohost/harness.sh"
runs=200
secs=${QV_BENCH_IDLE_SECONDS:-60}

median_ms() { sort -g | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)] / 1e6}'; }
time_runs() {  # time_runs HOME: nanoseconds per run of `STOP | QVCore --pair-local`, one per line
  in_ns a env HOME="$1" CORE="$CORE" RUNS=$runs bash -c '
    for i in $(seq $RUNS); do
      t0=$(date +%s%N)
      printf "STOP\n" | "$CORE" --pair-local > /dev/null
      t1=$(date +%s%N)
      echo $((t1 - t0))
    done'
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Round trips, with a session program running in a namespace of its own.
twohost_setup || { echo "cannot create network namespaces" >&2; exit 1; }
start_core a
pid_a=${TH_PIDS[-1]}
offline_home=$TH_DIR/offline; mkdir -p "$offline_home"
online=$(time_runs "$TH_DIR/a/home" | median_ms)
offline=$(time_runs "$offline_home" | median_ms)

# An idle session through the relay, then the same with a desktop session waiting for consent.
start_relay
start_core b
pid_b=${TH_PIDS[-1]}
xvfb_log=$TH_DIR/xvfb.log
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset > "$TH_DIR/display" 2> "$xvfb_log" &
TH_PIDS+=($!)
for _ in $(seq 50); do [ -s "$TH_DIR/display" ] && break; sleep 0.1; done
display=:$(head -n 1 "$TH_DIR/display")
invite=$(field 2 "$(say a "peer INVITE")")
say b "peer JOIN $invite" > /dev/null
wait_status b "Relay principale · sessione cifrata di 15 minuti" > /dev/null
t0=$(cpu_ticks "$pid_b"); sleep "$secs"; t1=$(cpu_ticks "$pid_b")
hz=$(getconf CLK_TCK)
idle=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$secs" 'BEGIN {printf "%.2f", 100 * d / hz / s}')
say a "peer STOP" > /dev/null
wait_status b "Collegamento chiuso" > /dev/null

# Restart the customer with a display so that its screen helper waits on the consent dialog.
kill "$pid_a" 2>/dev/null; wait "$pid_a" 2>/dev/null
rm -f "$TH_DIR/a/in"
start_core a DISPLAY="$display"
invite=$(field 2 "$(say a "peer INVITE")")
say b "peer JOIN $invite" > /dev/null
wait_status b "Relay principale · sessione cifrata di 15 minuti" > /dev/null
say b "peer VIEW" > /dev/null
sleep 1
t0=$(cpu_ticks "$pid_b"); sleep "$secs"; t1=$(cpu_ticks "$pid_b")
desk=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$secs" 'BEGIN {printf "%.2f", 100 * d / hz / s}')
desk_status=$(field 3 "$(say b "")")

ratio=$(awk -v a="$online" -v b="$offline" 'BEGIN {printf "%.2f", a / b}')
cat > "$here/RESULTS.md" <<MD
## Peer link (\`bench/peer\`)

\`QVCore --pair-local\` with "STOP", median of $runs runs each, in a network namespace of its own;
CPU time (user plus system from \`/proc/PID/stat\`) of the technician's QVCore over ${secs} s.

| figure | value | baseline | ratio | goal |
|---|---|---|---|---|
| \`--pair-local\` round trip to a running session program | $online ms | $offline ms (OFFLINE, nothing running) | $ratio | ≤ 1.5 |
| CPU of an idle session (120 ms loop) | $idle % of one core | | | ≤ 0.5 % |
| CPU with a desktop session open, no frames (15 ms loop) | $desk % of one core | | | ≤ 2 % |

Status during the desktop measurement: "$desk_status".
MD
cat "$here/RESULTS.md"
