#!/usr/bin/env bash
# Runs one test of the ThreadSanitizer build: REPORTS COMMAND ARGS... Every process of the test
# that inherits the environment writes its reports into REPORTS; the test fails when one did,
# also when the process was a child whose exit status the test itself does not look at.
reports=$1
shift
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$reports/report"
"$@"
status=$?
found=("$reports"/report.*)
if [ -e "${found[0]}" ]; then
  for report in "${found[@]}"; do
    echo "== ThreadSanitizer report of process ${report##*.}:"
    cat "$report"
  done
  echo "${#found[@]} process(es) of this test reported to ThreadSanitizer (kept in $reports)"
  [ "$status" -eq 0 ] && status=66
fi
exit "$status"
