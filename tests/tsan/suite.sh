#!/usr/bin/env bash
# The ThreadSanitizer build's whole suite: BUILD_DIR [CTEST ARGS...]. Each test fails on its own
# processes' reports (run.sh); a report of a process that lost the test's environment lands in
# BUILD_DIR/tsan/unattributed and fails the run here.
build=$1
shift
rm -rf "$build/tsan"
ctest --test-dir "$build" --output-on-failure "$@"
status=$?
found=("$build"/tsan/unattributed/report.*)
if [ -e "${found[0]}" ]; then
  for report in "${found[@]}"; do
    echo "== ThreadSanitizer report of process ${report##*.}, outside any test's environment:"
    cat "$report"
  done
  echo "${#found[@]} process(es) reported to ThreadSanitizer outside a test's environment" >&2
  status=1
fi
exit "$status"
