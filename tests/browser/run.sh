#!/bin/sh
# Runs browser test files with node's test runner. The bridge listens on fixed ports, so where a
# private network namespace can be made the whole run (QVCore, Xvfb, Chromium) gets its own loopback
# and cannot meet any other QVCore on this machine; the namespace goes away with its processes.
if unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  exec unshare -n -- sh -c 'ip link set lo up && exec node --test --test-concurrency=1 "$@"' sh "$@"
fi
exec node --test --test-concurrency=1 "$@"
