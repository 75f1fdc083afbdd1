#!/usr/bin/env bash
# Desktop frame transfer against the channel's raw throughput, both measured in the same run:
#   frames of 200 KB and 900 KB from a host Screen to a viewer Screen over a loopback channel pair,
#   one frame in flight, each acknowledged as soon as it arrived, flush and receive driven
#   directly (goal for 900 KB frames: at least 0.8 of the raw figure);
#   raw: the same channel pair carrying 32000-byte messages one way without pause.
# Every figure is the median of several repetitions. Writes bench/screen/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
bench="$build/bench/screen/screen_bench"
[ -x "$bench" ] || { echo "missing $bench (build the screen_bench target)" >&2; exit 1; }
runs=5

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
"$bench" --benchmark_repetitions=$runs --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null > "$csv"
# Columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, items_per_second,
# label, error_occurred, error_message, then the user counters (frames_per_second).
value() { awk -F, -v n="\"$1" -v f="$2" 'index($1, n) == 1 && $1 ~ /_median"$/ {print $f; exit}' "$csv"; }
header=$(head -n1 "$csv")
fps_col=$(echo "$header" | tr ',' '\n' | grep -n '"frames_per_second"' | cut -d: -f1)

raw_bps=$(value BM_RawChannel 6)
small_bps=$(value BM_ScreenFrames/200000 6)
large_bps=$(value BM_ScreenFrames/900000 6)
small_fps=$(value BM_ScreenFrames/200000 "$fps_col")
large_fps=$(value BM_ScreenFrames/900000 "$fps_col")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
gbps() { awk -v v="$1" 'BEGIN {printf "%.2f GB/s", v / 1e9}'; }
fps() { awk -v v="$1" 'BEGIN {printf "%.0f", v}'; }

{
  echo "## screen"
  echo
  echo "Median of $runs repetitions (\`bench/screen/run.sh\`), $(date -u +%Y-%m-%d), $(nproc) cores."
  echo "Frames: a host \`Screen\` on one thread and a viewer \`Screen\` on another, joined by a loopback"
  echo "channel pair; one frame in flight, acknowledged as soon as it arrived, \`flush\` and \`receive\`"
  echo "driven directly (no 15 ms pace); the host's next capture arrives while a frame travels."
  echo "Raw: the same kind of channel pair carrying 32000-byte messages one way without pause."
  echo
  echo "| figure | frames per second | bytes per second | raw channel (same run) | ratio | goal |"
  echo "|---|---|---|---|---|---|"
  echo "| 900 KB frames | $(fps "$large_fps") | $(gbps "$large_bps") | $(gbps "$raw_bps") | $(ratio "$large_bps" "$raw_bps") | ≥ 0.8 |"
  echo "| 200 KB frames | $(fps "$small_fps") | $(gbps "$small_bps") | $(gbps "$raw_bps") | $(ratio "$small_bps" "$raw_bps") | |"
  echo
  echo "Smaller frames spend a larger share of their time on the acknowledgement's round trip, during"
  echo "which nothing travels: that is the price of one frame in flight."
} > "$here/RESULTS.md"
cat "$here/RESULTS.md"
