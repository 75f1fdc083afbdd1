#!/usr/bin/env bash
# Input benchmark: typing a 128-character text of Italian accented letters and emoji, and a text
# of 170 distinct characters none of which is on the keyboard, through input::platform::desktop,
# against 128 plain ASCII letters in the same run, on a private Xvfb with a receiving X client.
# Writes bench/input/RESULTS.md.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench/input/input_text_bench
recorder=$build/tests/input/input_recorder
work=$(mktemp -d /tmp/qv-bench-input.XXXXXX)
xvfb_pid=; rec_pid=
cleanup() {
  [ -n "$rec_pid" ] && kill "$rec_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3> "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n 1 "$work/display")

# The receiver: the event recorder of the tests, its output discarded; it ends with its stdin.
mkfifo "$work/in"
DISPLAY=$display "$recorder" < "$work/in" > /dev/null 2>&1 & rec_pid=$!
exec 4> "$work/in"
sleep 0.5

DISPLAY=$display "$bench" --benchmark_repetitions=7 --benchmark_min_time=0.3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv > "$work/out.csv" 2>/dev/null
exec 4>&-

# CSV: name,iterations,real_time,cpu_time,time_unit,...
median() { awk -F, -v n="\"$1/real_time_median\"" '$1 == n {print $3}' "$work/out.csv"; }
ascii=$(median BM_TextAscii); accented=$(median BM_TextItalianEmoji)
distinct=$(median BM_Text170Distinct)
[ -n "$ascii" ] && [ -n "$accented" ] && [ -n "$distinct" ] ||
  { echo "benchmark produced no figures" >&2; exit 1; }
ratio=$(awk -v a="$accented" -v b="$ascii" 'BEGIN {printf "%.2f", a / b}')
ratio_distinct=$(awk -v a="$distinct" -v b="$ascii" 'BEGIN {printf "%.2f", a / b}')
fmt() { awk -v v="$1" 'BEGIN {printf "%.2f", v}'; }
cat > "$here/RESULTS.md" <<MD
## Input injection (\`bench/input\`)

One text typed through \`input::platform::desktop\` on a private Xvfb with a receiving X client,
each text starting with the keyboard map as it was (borrowed keycodes given back between texts,
untimed). Median of 7 repetitions of the wall-clock time per text.

| text | median per text | ratio to 128 plain ASCII letters | target |
|---|---|---|---|
| 128 plain ASCII letters (baseline) | $(fmt "$ascii") ms | 1.00 | |
| 128 Italian accented letters and emoji | $(fmt "$accented") ms | $ratio | at most 100 ms and 1.5 |
| 170 distinct CJK, Cyrillic and Greek characters, none on the keyboard | $(fmt "$distinct") ms | $ratio_distinct | at most 100 ms |
MD
cat "$here/RESULTS.md"
