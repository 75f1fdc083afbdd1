#!/usr/bin/env bash
# Runs every benchmark area (bench/AREA/run.sh BUILD_DIR writes bench/AREA/RESULTS.md), then
# rebuilds bench/README.md from the areas' results.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
status=0
for script in bench/*/run.sh; do
  area=$(basename "$(dirname "$script")")
  [ -n "${QV_BENCH_ONLY:-}" ] && [ "$QV_BENCH_ONLY" != "$area" ] && continue
  echo "== bench: $area"
  if ! "$script" "$build"; then
    echo "bench $area failed" >&2
    status=1
  fi
done
{
  echo "# Benchmarks"
  echo
  echo "Written by \`make bench\` (\`bench/run.sh\`). Every speed figure is a ratio against a baseline"
  echo "measured in the same run on the same machine, with the statistic named; memory figures are"
  echo "resident set sizes. One section per area; each area's own run.sh says how it measures."
  for results in bench/*/RESULTS.md; do
    echo
    cat "$results"
  done
} > bench/README.md
exit $status
