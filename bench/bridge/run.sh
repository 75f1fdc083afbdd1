#!/usr/bin/env bash
# Web bridge benchmark: frame relay (/frame → /next → /seen, one request per connection) and
# /status requests against nginx serving static files of the same sizes, same client, same run;
# resident memory of QVCore idle and while relaying; tab control from a phone through real browsers
# (tab_control.js). Writes bench/bridge/RESULTS.md.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
load=$build/bench/bridge/bridge_load
core=$build/Quorvane.app/Contents/MacOS/QVCore
runs=3; secs=3
work=$(mktemp -d /tmp/qv-bench-bridge.XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
nginx_pid=; core_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$core_pid" ] && kill "$core_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# nginx on a loopback port of its own, static files of the bridge's sizes.
mkdir -p "$work/www" "$work/logs"
head -c 750000 /dev/urandom > "$work/www/frame.bin"
printf '0123456789' > "$work/www/small"
cat > "$work/nginx.conf" <<CONF
daemon off; worker_processes 4; pid $work/nginx.pid; error_log $work/logs/error.log;
events { worker_connections 256; }
http { access_log off; sendfile on; keepalive_timeout 0;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:39397; root $work/www; } }
CONF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" & nginx_pid=$!
sleep 0.5

# QVCore with a front-end pipe.
mkfifo "$work/in"
HOME=$work "$core" < "$work/in" > "$work/out" 2>&1 & core_pid=$!
exec 3> "$work/in"
echo >&3; sleep 0.5
idle_rss=$(rss_kib "$core_pid")

hdr=(-H 'Host: 127.0.0.1:39381' -H 'Origin: http://127.0.0.1:39381' -H 'X-QV: 1')
pc=(-H 'Host: 127.0.0.1:39380' -H 'Origin: http://127.0.0.1:39380' -H 'X-QV: 1')
# Pairs a phone and starts a tab share; sets key and token. A share lapses 3 s after its last
# frame, so each relay run starts its own.
start_share() {
  stop_line=$(echo stop >&3; sleep 0.3; tail -n 1 "$work/out")
  pin=$(printf '%s' "$stop_line" | cut -d' ' -f1)
  token=$(curl -s "${hdr[@]}" --data "$pin" http://127.0.0.1:39381/pair)
  key=0123456789abcdef0123456789abcdef
  code=$(curl -s "${pc[@]}" -H "X-Key: $key" --data 'browser view' http://127.0.0.1:39380/claim)
  echo "approve $code" >&3; sleep 0.3
  started=$(curl -s "${pc[@]}" -H "X-Key: $key" --data 'browser' http://127.0.0.1:39380/start)
  [ "$started" = ok ] || { echo "share did not start (pin=$pin code=$code)" >&2; exit 1; }
}

nginx_big=(); nginx_small=(); relay_fps=(); relay_bps=(); status_rps=(); peak_rss=0
for i in $(seq $runs); do
  nginx_big+=("$("$load" get 39397 /frame.bin $secs 4 | field bytes_per_s)")
  nginx_small+=("$("$load" get 39397 /small $secs 4 | field requests_per_s)")
  start_share
  "$load" relay $secs "$key" "$token" > "$work/relay.txt" &
  lp=$!
  for _ in $(seq $((secs * 4))); do
    sleep 0.25; r=$(rss_kib "$core_pid"); [ "$r" -gt "$peak_rss" ] && peak_rss=$r
  done
  wait $lp
  relay_fps+=("$(field frames_per_s < "$work/relay.txt")")
  relay_bps+=("$(field bytes_per_s < "$work/relay.txt")")
  status_rps+=("$("$load" status $secs 4 | field requests_per_s)")
done
exec 3>&-

m() { printf '%s\n' "$@" | median; }
nb=$(m "${nginx_big[@]}"); ns=$(m "${nginx_small[@]}")
rf=$(m "${relay_fps[@]}"); rb=$(m "${relay_bps[@]}"); sr=$(m "${status_rps[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
cat > "$here/RESULTS.md" <<MD
## Web bridge (\`bench/bridge\`)

Median of $runs runs of ${secs} s each, one request per connection; the same client drives nginx
(static files, 4 connections) and QVCore. Relay: one PC client posting 750000-byte frames to
\`/frame\` while 4 phone connections poll \`/next\` and confirm with \`/seen\` (frames end to end:
distinct frames that reached a phone). nginx runs 4 worker processes, QVCore 4 workers per port.

| figure | QVCore | baseline (nginx) | ratio | goal |
|---|---|---|---|---|
| \`/next\` throughput, 750000-byte frames | $(awk -v b="$rb" 'BEGIN {printf "%.0f MB/s", b / 1e6}') ($rf frames/s end to end) | $(awk -v b="$nb" 'BEGIN {printf "%.0f MB/s", b / 1e6}') | $(ratio "$rb" "$nb") | ≥ 0.7 |
| \`/status\` requests per second, 4 connections | $(printf '%.0f' "$sr") | $(printf '%.0f' "$ns") (10-byte file) | $(ratio "$sr" "$ns") | ≥ 0.7 |
| resident memory, idle | $(mib "$idle_rss") MiB | | | ≤ 12 MiB |
| resident memory, peak while relaying | $(mib "$peak_rss") MiB | | | ≤ 20 MiB |
MD
# Tab control through real browsers (headed Chromium on Xvfb, the test tools of tests/): tap to
# click and the phone's frames per second, in a network namespace of its own where one can be
# made. QV_TAB_BASELINE may name an older QVCore to measure in the same run.
if command -v Xvfb >/dev/null && [ -x /usr/bin/chromium ] &&
   [ -d "$here/../../tests/node_modules/playwright-core" ]; then
  "$here/../../tests/fixtures/own_network.sh" node "$here/tab_control.js" "$core" \
    "$build/tests/browser/qv_xatoms" >> "$here/RESULTS.md"
else
  echo "tab control not measured: Xvfb, /usr/bin/chromium or tests/node_modules missing" >&2
fi
cat "$here/RESULTS.md"
