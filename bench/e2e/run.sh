#!/usr/bin/env bash
# Desktop sharing between two computers through the relay: the customer (a) and the technician
# (b) are network namespaces, each joined to the relay's namespace (r) by a vde link (a hub and a
# wirefilter between two tap devices), first without added delay, then with the delay that makes
# the measured round trip a → relay → b → relay → a 40 ms. The customer's screen changes every
# 40 ms; the technician views it (VIEW) for a measured window. Figures:
#   round trip: 64-byte messages through the relay between the two namespaces (median);
#   frames per second reaching the viewer helper;
#   acknowledgement time: from the host helper printing frame record N (a tap in front of the
#     real QVScreen) to the host QVCore reporting frame N acknowledged (its SCREEN_STATUS, asked
#     without pause through the local control socket): median and 95th percentile;
#   bytes per frame: median JPEG size;
#   click to press: from the viewer helper printing a click line (a tap behind the real QVScreen,
#     so xdotool's own start-up is not counted) to the customer's screen receiving the button
#     press (the animation window notes it as the X server delivers it): median of 20 clicks,
#     after the acknowledgements were measured.
# Goals: 6 frames per second without delay; with the 40 ms round trip, median under the round
# trip + 60 ms and 95th percentile under the round trip + 120 ms.
# Then links.sh measures typing, frames, link use, characters and CPU over slow links, protocol 1
# beside protocol 2, and its section follows this one.
#   bench/e2e/run.sh BUILD_DIR          writes bench/e2e/RESULTS.md
#   bench/e2e/run.sh --one BUILD_DIR MS_A MS_B
#                                       one run with MS_A of delay each way on the customer's link
#                                       and MS_B on the technician's
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
WINDOW=${QV_BENCH_WINDOW:-20}  # seconds measured, after 3 seconds of warm-up

if [ "${1:-}" != "--one" ]; then
  build=$(realpath "${1:-build}")
  probe=$build/bench/e2e/e2e_probe
  [ -x "$probe" ] || { echo "missing $probe (build the e2e_probe target)" >&2; exit 1; }
  # The base round trip of the links, to set the delay that brings it to 40 ms.
  base=$("$0" --one "$build" 0 0) || { echo "$base" >&2; exit 1; }
  base_rtt=$(sed -n 's/^rtt_ms=//p' <<< "$base")
  # Each millisecond of delay on a link adds two to the round trip (once each way).
  total=$(awk -v b="$base_rtt" 'BEGIN { printf "%d", (40 - b) / 2 + 0.5 }')
  delay_a=$((total / 2))
  delay_b=$((total - delay_a))
  delayed=$("$0" --one "$build" "$delay_a" "$delay_b") || { echo "$delayed" >&2; exit 1; }
  get() { sed -n "s/^$1=//p" <<< "$2"; }
  verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v + 0 < l + 0) ? "met" : "missed" }'; }
  d_rtt=$(get rtt_ms "$delayed")
  {
    echo "## e2e"
    echo
    echo "Desktop sharing between two network namespaces through qv-relay (\`bench/e2e/run.sh\`),"
    echo "$(date -u +%Y-%m-%d), $(nproc) cores; a 1600×1000 customer screen changing every 40 ms, viewed"
    echo "for ${WINDOW} s after 3 s of warm-up. Round trip: 64-byte messages between the two namespaces"
    echo "through the relay, median of 50. Acknowledgement time: from the host helper printing a frame"
    echo "record to the host \`QVCore\` reporting that frame acknowledged; the latter is read through"
    echo "the local control socket without pause, one question every $(get poll_us "$base") µs (without delay) and"
    echo "$(get poll_us "$delayed") µs (with it) on average, the resolution of that figure."
    echo
    echo "| links | round trip (median) | frames/s at the viewer | ack median | ack p95 | median − round trip | p95 − round trip | bytes per frame (median) | host helper → viewer helper (median) | viewer: record in → ack out (median) | frames/s ÷ the 6/s cap | ack median ÷ round trip | click → press (median) | click → press − half the round trip |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for run in base delayed; do
      r=${!run}
      rtt=$(get rtt_ms "$r")
      label="no added delay"
      [ "$run" = delayed ] && label="$delay_a and $delay_b ms each way on the two links"
      echo "| $label | $rtt ms | $(get fps "$r") | $(get ack_median_ms "$r") ms | $(get ack_p95_ms "$r") ms | $(awk -v a="$(get ack_median_ms "$r")" -v b="$rtt" 'BEGIN { printf "%.1f", a - b }') ms | $(awk -v a="$(get ack_p95_ms "$r")" -v b="$rtt" 'BEGIN { printf "%.1f", a - b }') ms | $(get bytes "$r") | $(get to_viewer_median_ms "$r") ms | $(get drawing_median_ms "$r") ms | $(awk -v f="$(get fps "$r")" 'BEGIN { printf "%.2f", f / 6 }') | $(awk -v a="$(get ack_median_ms "$r")" -v b="$rtt" 'BEGIN { printf "%.1f", a / b }') | $(get click_median_ms "$r") ms ($(get clicks "$r") clicks) | $(awk -v a="$(get click_median_ms "$r")" -v b="$rtt" 'BEGIN { printf "%.1f", a - b / 2 }') ms |"
    done
    echo
    echo "Goals: 6 frames per second without delay ($(awk -v f="$(get fps "$base")" 'BEGIN { print (f >= 5.7) ? "met" : "missed" }'): $(get fps "$base")); with the $d_rtt ms"
    echo "round trip, median under round trip + 60 ms ($(verdict "$(get ack_median_ms "$delayed")" "$(awk -v r="$d_rtt" 'BEGIN { print r + 60 }')")) and 95th percentile under"
    echo "round trip + 120 ms ($(verdict "$(get ack_p95_ms "$delayed")" "$(awk -v r="$d_rtt" 'BEGIN { print r + 120 }')"))."
    echo "Acknowledgement median at most the round trip + 25 ms: without delay $(verdict "$(get ack_median_ms "$base")" "$(awk -v r="$(get rtt_ms "$base")" 'BEGIN { print r + 25.001 }')"),"
    echo "with it $(verdict "$(get ack_median_ms "$delayed")" "$(awk -v r="$d_rtt" 'BEGIN { print r + 25.001 }')"). Click to press median at most half the round trip + 10 ms: without"
    echo "delay $(verdict "$(get click_median_ms "$base")" "$(awk -v r="$(get rtt_ms "$base")" 'BEGIN { print r / 2 + 10.001 }')"), with it $(verdict "$(get click_median_ms "$delayed")" "$(awk -v r="$d_rtt" 'BEGIN { print r / 2 + 10.001 }')")."
  } > "$here/RESULTS.md.new"
  # The slow links, protocol 1 beside protocol 2 (links.sh), as the section after this one.
  links=$("$here/links.sh" "$build") || { echo "$links" >&2; rm -f "$here/RESULTS.md.new"; exit 1; }
  { echo; echo "$links"; } >> "$here/RESULTS.md.new"
  mv "$here/RESULTS.md.new" "$here/RESULTS.md"
  cat "$here/RESULTS.md"
  exit 0
fi

# One run.
build=$2
declare -A DELAY=([a]=$3 [b]=$4)
QV_BUILD=$build
exec 3>&1 1>&2  # figures on the original standard output, everything else on standard error
. "$here/../../tests/twohost/harness.sh"
probe=$build/bench/e2e/e2e_probe
twohost_deadline $((WINDOW + 90))
. "$here/vde_links.sh"
vde_links "${DELAY[a]}" "${DELAY[b]}" || exit 1
start_relay

# Round trip through the relay.
relay_rtt "$probe"
[ -n "$rtt_ms" ] || { echo "no round trip measured"; exit 1; }

# Test copies of the bundle with the tap in front of the real QVScreen.
for h in a b; do
  app=$TH_DIR/$h/app/Contents/MacOS
  mkdir -p "$app"
  cp "$build/Quorvane.app/Contents/MacOS/QVCore" "$app/QVCore"
  cp "$build/Quorvane.app/Contents/MacOS/QVScreen" "$app/QVScreen.real"
  cp "$probe" "$app/QVScreen"
done
start_display a 1600x1000 || exit 1
start_display b 1920x1080 || exit 1
mkfifo "$TH_DIR/animate.in"
(th_close_fds; exec ip netns exec "$(ns a)" env DISPLAY="${TH_DISPLAY[a]}" "$probe" animate "$TH_DIR/presses") < "$TH_DIR/animate.in" &
TH_PIDS+=($!)
exec {fd_animate}> "$TH_DIR/animate.in"
CORE=$TH_DIR/a/app/Contents/MacOS/QVCore start_core a
CORE=$TH_DIR/b/app/Contents/MacOS/QVCore start_core b

invite=$(field 2 "$(say a "peer INVITE")")
say b "peer JOIN $invite" > /dev/null
text="Relay principale · sessione cifrata di 15 minuti"
wait_status a "$text" > /dev/null && wait_status b "$text" > /dev/null || { echo "no session"; exit 1; }
[ "$(CORE=$TH_DIR/b/app/Contents/MacOS/QVCore pair_local b CONTROL)" = PENDING ] || { echo "CONTROL refused"; exit 1; }
consent_and_share || exit 1
sleep 3
ip netns exec "$(ns a)" env HOME="$TH_DIR/a/home" "$probe" watch "$WINDOW" > "$TH_DIR/watch" 2> "$TH_DIR/watch.err"
poll_us=$(sed -n 's/^poll_interval_us=//p' "$TH_DIR/watch.err")
# Clicks in the middle of the viewer's picture, a quarter of a second apart.
viewer=$(on_display b xdotool search --onlyvisible --name "Quorvane · Desktop remoto" | head -n1)
eval "$(on_display b xdotool getwindowgeometry --shell "$viewer")"
on_display b xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.3
for i in $(seq 20); do
  on_display b xdotool click 1
  sleep 0.25
done
sleep 0.5
CORE=$TH_DIR/b/app/Contents/MacOS/QVCore pair_local b END_SCREEN > /dev/null

host_log=$TH_DIR/a/app/Contents/MacOS/tap.log
viewer_log=$TH_DIR/b/app/Contents/MacOS/tap.log
start=$(head -n1 "$TH_DIR/watch" | cut -d' ' -f1)
end=$(tail -n1 "$TH_DIR/watch" | cut -d' ' -f1)
fps=$(awk -v s="$start" -v e="$end" '$1 == "F" && $2 >= s && $2 <= e { n++ }
  END { printf "%.2f", n / ((e - s) / 1e9) }' "$viewer_log")
bytes=$(awk -v s="$start" -v e="$end" '$1 == "F" && $2 >= s && $2 <= e { print $4 }' "$viewer_log" |
  sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
# Frame N is the Nth record the host helper printed; the status names the frame acknowledged last.
sed -n 's/^\([0-9]*\) .* \([0-9]*\) immagini .*/\1 \2/p' "$TH_DIR/watch" > "$TH_DIR/acked"
awk 'FNR == NR { if ($1 == "J") { n++; printed[n] = $2 } next }
     { f = $2 + 0; if (f > 0 && !(f in seen) && (f in printed)) { seen[f] = 1; printf "%.3f\n", ($1 - printed[f]) / 1e6 } }' \
  "$host_log" "$TH_DIR/acked" | sort -n > "$TH_DIR/acks"
# Where the time goes: host helper → viewer helper, and viewer helper's drawing until its ack.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)] }'; }
to_viewer=$(awk 'FNR == NR { if ($1 == "J") { n++; printed[n] = $2 } next }
  $1 == "F" && ($3 in printed) { printf "%.3f\n", ($2 - printed[$3]) / 1e6 }' "$host_log" "$viewer_log" | median)
drawing=$(awk '$1 == "F" { got[$3] = $2 } $1 == "A" && ($3 in got) { printf "%.3f\n", ($2 - got[$3]) / 1e6 }' \
  "$viewer_log" | median)
# Each click line to the first press after it.
click=$(awk 'FNR == NR { if ($1 == "C") c[++n] = $2; next } $1 == "P" { p[++m] = $2 }
  END { j = 1; for (i = 1; i <= n; i++) { while (j <= m && p[j] < c[i]) j++; if (j <= m) { printf "%.3f\n", (p[j] - c[i]) / 1e6; j++ } } }' \
  "$viewer_log" "$TH_DIR/presses" | median)
clicks=$(grep -c '^C ' "$viewer_log")
count=$(wc -l < "$TH_DIR/acks")
[ "$count" -gt 10 ] || { echo "too few acknowledgements measured ($count)"; cat "$TH_DIR/watch" | head; exit 1; }
ack_median=$(awk -v n="$count" 'NR == int((n + 1) / 2) { printf "%.1f", $1 }' "$TH_DIR/acks")
ack_p95=$(awk -v n="$count" 'NR == int(n * 0.95 + 0.999) { printf "%.1f", $1 }' "$TH_DIR/acks")
{
  echo "rtt_ms=$rtt_ms"
  echo "fps=$fps"
  echo "bytes=$bytes"
  echo "ack_median_ms=$ack_median"
  echo "ack_p95_ms=$ack_p95"
  echo "acks=$count"
  echo "to_viewer_median_ms=$to_viewer"
  echo "drawing_median_ms=$drawing"
  echo "poll_us=$poll_us"
  echo "click_median_ms=$click"
  echo "clicks=$clicks"
} >&3
