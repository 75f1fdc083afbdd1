#!/bin/sh
# The suite's add_test reports a skipped test as skipped: configures the small project in
# skip_report/ with the suite's CMake helpers and reads CTest's verdict on each of its tests.
set -u
root=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$root/tests/common/skip_report" -B "$work" -DQV_ROOT="$root" -DSAMPLE="$sample" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
ctest --test-dir "$work" >"$work/ctest.log" 2>&1
cat "$work/ctest.log"
status=0
expect() {
  if grep -Eq "Test +#[0-9]+: $1 \.+ *$2" "$work/ctest.log"; then
    echo "ok: $1 $2"
  else
    echo "FAILED: $1 is not reported as $2"
    status=1
  fi
}
expect gtest_skipped '\*\*\*Skipped'
expect gtest_passed_and_skipped '\*\*\*Skipped'
expect gtest_skipped_and_failed '\*\*\*Failed'
expect gtest_passed 'Passed'
expect script_skipped '\*\*\*Skipped'
expect script_failed '\*\*\*Failed'
exit $status
