#!/usr/bin/env bash
# Pairing through a real qv-relay on loopback: a short code against a relay invite of the old
# form, alternating runs, medians; writes bench/pairing/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
cmake --build "$build" --target pairing_bench qv-relay -j4 >/dev/null
runs=${QV_PAIRING_RUNS:-200}
row=$("$build/bench/pairing/pairing_bench" "$build/bin/qv-relay" "$runs")
cat > "$here/RESULTS.md" <<MD
## Pairing (\`bench/pairing\`)

The technician's side from connecting to the relay until the channel stands, the customer
already waiting; $runs alternating runs of each, medians, qv-relay on loopback. The code's
pairing adds its key exchange (one round trip and four ristretto255 operations) to the relay
meeting and handshake that both share.

| figure | short code | baseline | ratio | goal |
|---|---|---|---|---|
$row

Measured $(date -u +%Y-%m-%d) on $(nproc) cores.
MD
cat "$here/RESULTS.md"
