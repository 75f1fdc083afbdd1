#!/usr/bin/env bash
# Channel speed against OpenSSL's own figures, measured in the same run on the same machine:
#   throughput of desktop frames (310000 bytes in 32000-byte pieces, each frame one send_all)
#   between two threads over loopback TCP, against
#   `openssl speed -evp chacha20-poly1305 -bytes 32768` (goal: at least 0.5), and of one
#   32752-byte message per send_bytes beside it;
#   complete handshakes per second (Channel::start on both ends, one pair at a time), against the
#   X25519 operations per second of `openssl speed ecdhx25519` (goal: at least 0.2).
# Every figure is the median of several runs. Writes bench/channel/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
bench="$build/bench/channel/channel_bench"
[ -x "$bench" ] || { echo "missing $bench (build the channel_bench target)" >&2; exit 1; }
runs=5

median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

cipher=() x25519=()
for _ in $(seq $runs); do
  # "ChaCha20-Poly1305  3654856.66k": thousands of bytes per second.
  cipher+=("$(openssl speed -seconds 1 -evp chacha20-poly1305 -bytes 32768 2>/dev/null |
              awk '/^ChaCha20-Poly1305/ {v=$NF; sub(/k$/, "", v); print v * 1000}')")
  # " 253 bits ecdh (X25519)   0.0000s  23102.0": operations per second.
  x25519+=("$(openssl speed -seconds 1 ecdhx25519 2>/dev/null | awk '/X25519/ {print $NF}')")
done
cipher_bps=$(printf '%s\n' "${cipher[@]}" | median)
x25519_ops=$(printf '%s\n' "${x25519[@]}" | median)

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
"$bench" --benchmark_repetitions=$runs --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null > "$csv"
# Columns: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, ...
field() { awk -F, -v n="\"$1\"" -v f="$2" '$1 ~ "^" n {print $f}' "$csv" | head -n1; }
median_row() { grep -o "^\"$1[^\"]*_median\"" "$csv" | tr -d '"'; }
row() { median_row "$1" | head -n1; }
value() { awk -F, -v n="\"$(row "$1")\"" -v f="$2" '$1 == n {print $f}' "$csv"; }
ns() {  # real time of the median row in nanoseconds
  local t u
  t=$(value "$1" 3); u=$(value "$1" 5)
  case $u in ns) echo "$t" ;; us) awk -v t="$t" 'BEGIN {print t * 1e3}' ;;
             ms) awk -v t="$t" 'BEGIN {print t * 1e6}' ;; s) awk -v t="$t" 'BEGIN {print t * 1e9}' ;; esac
}

channel_bps=$(value BM_ChannelThroughput 6)
frames_bps=$(value BM_ChannelFrames 6)
plain_bps=$(value BM_PlainTcpThroughput 6)
seal_bps=$(value BM_RawSeal 6)
handshake_ns=$(ns BM_Handshake)
rtt_ns=$(ns BM_LoopbackRoundTrip)
dh_ns=$(ns BM_KeyPairAndDh)

fmt() { awk -v v="$1" -v d="$2" 'BEGIN {printf "%.*f", d, v}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
gbps() { awk -v v="$1" 'BEGIN {printf "%.2f GB/s", v / 1e9}'; }
handshakes=$(awk -v t="$handshake_ns" 'BEGIN {print 1e9 / t}')

{
  echo "## channel"
  echo
  echo "Median of $runs runs each (\`bench/channel/run.sh\`), $(date -u +%Y-%m-%d), $(nproc) cores."
  echo "Throughput from one thread to another over loopback TCP, both ends \`Channel\`: desktop frames"
  echo "as the screen session sends them (a short announcement and 310000 bytes in 32000-byte pieces,"
  echo "the whole frame handed to \`send_all\`, the receiver appending each piece to the frame), and"
  echo "single 32752-byte messages, one \`send_bytes\` each. Handshake: \`Channel::start\` on both ends"
  echo "at once over a fresh loopback connection, one pair at a time (the connection is made outside"
  echo "the timing)."
  echo
  echo "| figure | value | baseline (same run) | ratio | goal |"
  echo "|---|---|---|---|---|"
  echo "| channel throughput, desktop frames | $(gbps "$frames_bps") | \`openssl speed -evp chacha20-poly1305 -bytes 32768\`: $(gbps "$cipher_bps") | $(ratio "$frames_bps" "$cipher_bps") | ≥ 0.5 |"
  echo "| channel throughput, one message per send | $(gbps "$channel_bps") | the same | $(ratio "$channel_bps" "$cipher_bps") | |"
  echo "| handshakes per second | $(fmt "$handshakes" 0) | \`openssl speed ecdhx25519\`: $(fmt "$x25519_ops" 0) op/s | $(ratio "$handshakes" "$x25519_ops") | ≥ 0.2 |"
  echo
  echo "Context, same run:"
  echo
  echo "| figure | value | ratio |"
  echo "|---|---|---|"
  echo "| one sealed 32752-byte message at a time, one thread (nonce, AD, tag each time) | $(gbps "$seal_bps") | $(ratio "$seal_bps" "$cipher_bps") of OpenSSL's streaming figure |"
  echo "| desktop frames against that per-message seal | | $(ratio "$frames_bps" "$seal_bps") |"
  echo "| plain loopback TCP, 32770-byte writes, same two threads | $(gbps "$plain_bps") | desktop frames: $(ratio "$frames_bps" "$plain_bps") of it |"
  echo "| loopback round trip of 53 bytes between two threads | $(fmt "$(awk -v t="$rtt_ns" 'BEGIN {print t / 1e3}')" 1) µs | handshake = $(ratio "$handshake_ns" "$rtt_ns") round trips |"
  echo "| fresh X25519 key pair plus one key agreement, one thread | $(fmt "$(awk -v t="$dh_ns" 'BEGIN {print t / 1e3}')" 1) µs | |"
  echo "| one handshake | $(fmt "$(awk -v t="$handshake_ns" 'BEGIN {print t / 1e3}')" 1) µs | |"
} > "$here/RESULTS.md"
cat "$here/RESULTS.md"
