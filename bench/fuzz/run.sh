#!/usr/bin/env bash
# The longer fuzz run: every libFuzzer target of the ASan+UBSan tree (QV_FUZZ_BUILD, default
# build-asan; make bench builds it) for QV_FUZZ_SECONDS each (default 180), QV_FUZZ_JOBS targets
# at once (default 4), each from its seed corpus alone (tests/fuzz/NAME) with the largest input
# that CTest's short run uses (the protocol's limit). Fork mode, so that a crash, a time-out (5 s),
# an out-of-memory (2 GiB) or a leak is counted and the run goes on. Coverage is libFuzzer's edge
# count of the seed corpus and of the corpus at the end, both measured afterwards by the same
# program. Writes bench/fuzz/RESULTS.md; findings and corpora stay in BUILD/bench-fuzz/NAME.
# The first argument (the regular build) is not used: the targets need the fuzzer build.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${QV_FUZZ_BUILD:-build-asan}")
secs=${QV_FUZZ_SECONDS:-180}
jobs=${QV_FUZZ_JOBS:-4}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_odr_violation=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
out=$build/bench-fuzz
rm -rf "$out"
mkdir -p "$out"

names=()
for seeds in tests/fuzz/*/; do
  name=$(basename "$seeds")
  [ -f "$build/fuzz/$name.run" ] || { echo "missing $build/fuzz/$name.run (make build-asan)" >&2; exit 1; }
  names+=("$name")
done

# One target: the fuzzing run, then the coverage of its seeds and of its final corpus.
one() {
  local name=$1 dir=$out/$1
  local -a run
  read -r -a run < "$build/fuzz/$name.run"
  mkdir -p "$dir/corpus"
  local started=$(date +%s)
  timeout $((secs + 300)) "${run[@]}" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$secs" -timeout=5 -rss_limit_mb=2048 -artifact_prefix="$dir/" \
    "$dir/corpus" "$root/tests/fuzz/$name" > "$dir/log" 2>&1
  echo "status $? seconds $(( $(date +%s) - started ))" > "$dir/ran"
  coverage() { "${run[@]}" -runs=0 "$@" 2>&1 | awk '/INITED/ {for (i = 1; i < NF; i++) if ($i == "cov:") print $(i + 1)}' | tail -n1; }
  mkdir -p "$dir/empty"
  echo "$(coverage "$dir/empty" "$root/tests/fuzz/$name") $(coverage "$dir/corpus" "$root/tests/fuzz/$name")" > "$dir/coverage"
}

running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $name for ${secs}s"
  one "$name" &
  running=$((running + 1))
done
wait

status=0
{
  echo "## Fuzz targets (\`bench/fuzz\`)"
  echo
  echo "$(date -u +%F), $(nproc) cores, $jobs targets at once. Every target of the ASan+UBSan tree"
  echo "for ${secs} s from its seed corpus alone, in libFuzzer's fork mode (a crash, a time-out of"
  echo "5 s, an out-of-memory of 2 GiB or a leak is counted and the run goes on), inputs up to its"
  echo "protocol's limit. Coverage: libFuzzer's edge count over the seed corpus and over the corpus"
  echo "at the end, both measured after the run by the same program; ratio = end ÷ seeds."
  echo
  echo "| target | largest input | executions | per second | coverage, seeds | coverage, end | ratio | corpus at the end | crashes | time-outs | out of memory | leaks |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  for name in "${names[@]}"; do
    dir=$out/$name
    last=$(grep -E '^#[0-9]+: cov:' "$dir/log" | tail -n1)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$last")
    ran=$(awk '{print $4}' "$dir/ran")
    read -r seeds_cov end_cov < "$dir/coverage"
    max_len=$(grep -o -- '-max_len=[0-9]*' "$build/fuzz/$name.run" | cut -d= -f2)
    corpus=$(find "$dir/corpus" -type f | wc -l)
    count() { find "$dir" -maxdepth 1 -name "$1-*" | wc -l; }
    crashes=$(count crash) timeouts=$(count timeout) ooms=$(count oom) leaks=$(count leak)
    [ $((crashes + timeouts + ooms + leaks)) -gt 0 ] && status=1
    [ -n "$execs" ] || { execs=0; status=1; }
    rate=$(awk -v e="$execs" -v s="$ran" 'BEGIN {printf "%d", (s > 0 ? e / s : 0)}')
    ratio=$(awk -v a="$seeds_cov" -v b="$end_cov" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}')
    echo "| \`$name\` | $max_len | $execs | $rate | $seeds_cov | $end_cov | $ratio | $corpus | $crashes | $timeouts | $ooms | $leaks |"
  done
  echo
  if [ "$status" -eq 0 ]; then
    echo "No target crashed, timed out, ran out of memory or leaked."
  else
    echo "Findings (inputs in \`${out#"$root"/}/NAME/\`): see the table; every one is a fault to mend."
  fi
} > bench/fuzz/RESULTS.md
cat bench/fuzz/RESULTS.md
exit $status
