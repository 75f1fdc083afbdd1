#!/bin/sh
# Runs browser test files with node's test runner. The bridge listens on fixed ports, so the whole
# run (QVCore, Xvfb, Chromium) gets a loopback of its own where a private network namespace can be
# made, and cannot meet any other QVCore on this machine.
exec "$(dirname "$0")/../fixtures/own_network.sh" node --test --test-concurrency=1 "$@"
