#!/usr/bin/env bash
# Desktop sharing over slow links, protocol 1 (a "peer INVITE" session, the JPEG stream) beside
# protocol 2 (a "peer INVITE2" session) in the same run. The customer (a) and the technician (b)
# are network namespaces joined to the relay's namespace (r) by vde links (a hub and a wirefilter
# between two taps), each link with the same delay and bandwidth limit in both directions:
#   LAN (nothing added); 40 ms round trip at 20 Mbit/s; 40 ms at 5 Mbit/s; 100 ms at 2 Mbit/s
# (the round trip a → relay → b → relay → a crosses each link twice, so each wirefilter delays
# by a quarter of the round trip less the base one). The customer's screen (1600×1000) is the
# bench's own X client (desk show): a photo-like still picture, or the same with a terminal-like
# area scrolling a line every 30 ms (busy). Each session is a CONTROL session; figures:
#   typing latency: from an XTest key press on the technician's display, into the focused
#     viewer window, to the viewer window's pixels showing the customer's marker box flipped
#     (polled every 2 ms): median over the keys, still and busy;
#   frames shown per second on the busy screen: the viewer QVCore's "… N immagini …" count over
#     the window;
#   link use of the still screen: tx + rx bytes of the technician's tap over the window;
#   characters: 170 characters on no key (Cyrillic, Greek, CJK, emoji) typed into the viewer
#     12 ms apart, counted in the order they arrive in the customer's window;
#   CPU: utime + stime of the host and viewer QVScreen over the still and the busy window, as a
#     share of one core.
#   bench/e2e/links.sh BUILD_DIR        prints the section (markdown) on standard output
#   bench/e2e/links.sh --link BUILD_DIR DELAY_MS BYTES_PER_S
#                                       one link: both sessions, key=value lines
# With QV_BENCH_SHOTS=DIR, screenshots of the viewer at 1:1 and of the customer's screen at the
# end of each busy window go to DIR (named after QV_BENCH_LINK).
#   bench/e2e/links.sh --trace BUILD_DIR OUT_DIR
#                                       where a key's time goes on the LAN, protocol 1, with the
#                                       probe's tap in front of both helpers: two series on the
#                                       still screen, keys at random points of the capture
#                                       interval and keys pressed as soon as the previous one
#                                       shows; for each key the press, the customer's window
#                                       receiving it, the host helper's frame records around it,
#                                       the viewer helper receiving the frame that shows it and
#                                       the viewer's pixels changing (OUT_DIR/trace-*)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
STILL=${QV_BENCH_STILL:-10}  # seconds of the still window
BUSY=${QV_BENCH_BUSY:-8}     # seconds of the busy window
KEYS=${QV_BENCH_KEYS:-15}    # key presses per latency series
CHARS=170

TRACE=
if [ "${1:-}" = "--trace" ]; then
  TRACE=$(realpath "$3")
  set -- --link "$2" 0 0
fi
if [ "${1:-}" != "--link" ]; then
  build=$(realpath "${1:-build}")
  for t in e2e_desk e2e_probe; do
    [ -x "$build/bench/e2e/$t" ] || { echo "missing $build/bench/e2e/$t" >&2; exit 1; }
  done
  get() { sed -n "s/^$1=//p" <<< "$2"; }
  lan=$(QV_BENCH_LINK=lan "$0" --link "$build" 0 0) || { echo "$lan" >&2; exit 1; }
  base=$(get rtt_ms "$lan")
  delay() { awk -v b="$base" -v t="$1" 'BEGIN { d = (t - b) / 4; printf "%d", d < 0 ? 0 : d + 0.5 }'; }
  names=("LAN" "40 ms · 20 Mbit/s" "40 ms · 5 Mbit/s" "100 ms · 2 Mbit/s")
  runs=("$lan")
  for spec in "40 2500000" "40 625000" "100 250000"; do
    set -- $spec
    r=$(QV_BENCH_LINK="$1ms-$(($2 * 8 / 1000))kbit" "$0" --link "$build" "$(delay "$1")" "$2") ||
      { echo "$r" >&2; exit 1; }
    runs+=("$r")
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "–"; else printf "%.2f", a / b }'; }
  met() { awk -v v="$1" -v l="$2" -v dir="$3" 'BEGIN { if (v == "") { print "–"; exit }
    ok = dir == "le" ? v + 0 <= l + 0 : v + 0 >= l + 0; print ok ? "met" : "missed" }'; }
  echo "## e2e: slow links, protocol 1 beside protocol 2"
  echo
  echo "\`bench/e2e/links.sh\`, $(date -u +%Y-%m-%d), $(nproc) cores. The customer and the technician are"
  echo "network namespaces, each joined to the relay's by a vde wirefilter link with the same delay"
  echo "and bandwidth both ways; round trip: 64-byte messages a → relay → b → relay → a, median"
  echo "of 50. The customer's 1600×1000 screen is the bench's own X client: a photo-like picture"
  echo "(still), or the same with a terminal-like area scrolling a line of text every 30 ms (busy)."
  echo "P1: a \`peer INVITE\` session; P2: a \`peer INVITE2\` session on the same links, same run;"
  echo "P2 ÷ P1 is the ratio of the two. Typing: median of $KEYS XTest key presses into the"
  echo "viewer window until the viewer window's pixels show the customer's marker flipped (polled"
  echo "every 2 ms). Frames/s: the viewer's \"immagini\" count over ${BUSY} s of the busy screen. Link"
  echo "use: tx + rx bytes of the technician's tap over ${STILL} s of the still screen. Characters:"
  echo "$CHARS characters on no key typed into the viewer 12 ms apart (batches of spare keycodes),"
  echo "counted in order in the customer's window. CPU: utime + stime of each QVScreen over the"
  echo "window, share of one core."
  echo
  echo "| link | round trip | desktop | figure | P1 (JPEG) | P2 | P2 ÷ P1 | target | P1 | P2 |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for i in 0 1 2 3; do
    r=${runs[$i]}
    rtt=$(get rtt_ms "$r")
    case $i in
      0) lim=40 ;;
      1|2) lim=$(awk -v r="$rtt" 'BEGIN { print r + 50 }') ;;
      3) lim=$(awk -v r="$rtt" 'BEGIN { print r + 150 }') ;;
    esac
    fps_goal=24; [ "$i" = 3 ] && fps_goal=10
    row() {  # row DESKTOP FIGURE KEY UNIT TARGET_TEXT LIMIT DIRECTION
      local p1 p2
      p1=$(get "p1_$3" "$r"); p2=$(get "p2_$3" "$r")
      echo "| ${names[$i]} | $rtt ms | $1 | $2 | ${p1:-–}$4 | ${p2:-–}$4 | $(ratio "$p2" "$p1") | $5 | $( [ -n "$6" ] && met "$p1" "$6" "$7" || echo "") | $( [ -n "$6" ] && met "$p2" "$6" "$7" || echo "") |"
    }
    row still "typing latency (median)" type_still_ms " ms" "≤ $lim ms" "$lim" le
    row busy "typing latency (median)" type_busy_ms " ms" "≤ $lim ms" "$lim" le
    row busy "frames shown per second" fps "" "≥ $fps_goal" "$fps_goal" ge
    row still "link use" link_kbit " kbit/s" "≤ 50 kbit/s" 50 le
    row busy "link use" busy_link_kbit " kbit/s" "" "" ""
    row still "typing latency while the customer sends a file (P2)" type_file_ms " ms" "≤ 1.5 × still" "" ""
    row still "link use while the customer sends a file (P2)" file_link_kbit " kbit/s" "" "" ""
    row still "characters arrived of $CHARS" chars "" "$CHARS of $CHARS" "$CHARS" ge
    row still "host QVScreen CPU" host_cpu_still " %" "" "" ""
    row busy "host QVScreen CPU" host_cpu_busy " %" "" "" ""
    row still "viewer QVScreen CPU" viewer_cpu_still " %" "" "" ""
    row busy "viewer QVScreen CPU" viewer_cpu_busy " %" "" "" ""
    row still "keys lost (no change in 5 s)" lost_still "" "" "" ""
    row busy "keys lost (no change in 5 s)" lost_busy "" "" "" ""
  done
  exit 0
fi

# One link.
build=$2
DELAY=$3
BAND=$4
QV_BUILD=$build
exec 3>&1 1>&2  # figures on the original standard output, everything else on standard error
. "$here/../../tests/twohost/harness.sh"
probe=$build/bench/e2e/e2e_probe
desk=$build/bench/e2e/e2e_desk
twohost_deadline 400
. "$here/vde_links.sh"
band=
[ "$BAND" != 0 ] && band="-b $BAND"
vde_links "$DELAY" "$DELAY" "$band" || exit 1
start_relay

relay_rtt "$probe"
[ -n "$rtt_ms" ] || { echo "no round trip measured"; exit 1; }
echo "rtt_ms=$rtt_ms" >&3

start_display a 1600x1000 || exit 1
start_display b 1920x1080 || exit 1
mkfifo "$TH_DIR/desk.in"
(th_close_fds; exec ip netns exec "$(ns a)" env DISPLAY="${TH_DISPLAY[a]}" "$desk" show "$TH_DIR/keys") < "$TH_DIR/desk.in" &
TH_PIDS+=($!)
exec {fd_desk}> "$TH_DIR/desk.in"
helper_exe=$(realpath "$build/Quorvane.app/Contents/MacOS/QVScreen")
if [ -n "$TRACE" ]; then
  # Test copies of the bundle with the tap in front of the real QVScreen.
  for h in a b; do
    app=$TH_DIR/$h/app/Contents/MacOS
    mkdir -p "$app"
    cp "$build/Quorvane.app/Contents/MacOS/QVCore" "$app/QVCore"
    cp "$build/Quorvane.app/Contents/MacOS/QVScreen" "$app/QVScreen.real"
    cp "$probe" "$app/QVScreen"
  done
  CORE=$TH_DIR/a/app/Contents/MacOS/QVCore start_core a
  CORE=$TH_DIR/b/app/Contents/MacOS/QVCore start_core b
else
  start_core a
  start_core b
fi
tap_dev=tb$TH_ID

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)] }'; }
# helper_pid HOST: the QVScreen running in HOST's namespace.
helper_pid() {
  local p
  for p in $(ip netns pids "$(ns "$1")"); do
    case $(readlink "/proc/$p/exe" 2>/dev/null) in
      "$helper_exe" | "$TH_DIR/$1/app/Contents/MacOS/QVScreen.real") echo "$p"; return 0 ;;
    esac
  done
  return 1
}
# on_keys COMMAND…: a desk tool on the technician's display, with its own time limit (on_display
# ends everything after 20 s, which a latency series on a slow link may need more than).
on_keys() { ip netns exec "$(ns b)" env DISPLAY="${TH_DISPLAY[b]}" "$@"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
link_bytes() {
  ip netns exec "$(ns b)" sh -c "cat /sys/class/net/$tap_dev/statistics/tx_bytes /sys/class/net/$tap_dev/statistics/rx_bytes" |
    awk '{ s += $1 } END { print s }'
}
shown() { CORE=$CORE pair_local b SCREEN_STATUS | sed -n 's/.* \([0-9][0-9]*\) immagini .*/\1/p'; }
now_s() { date +%s.%N; }
hz=$(getconf CLK_TCK)
# window NAME SECONDS: CPU of both helpers, link bytes and frames shown over SECONDS.
window() {
  local name=$1 secs=$2 t0 t1 h0 h1 v0 v1 b0 b1 f0 f1
  f0=$(shown); b0=$(link_bytes); h0=$(ticks "$hpid"); v0=$(ticks "$vpid"); t0=$(now_s)
  sleep "$secs"
  f1=$(shown); b1=$(link_bytes); h1=$(ticks "$hpid"); v1=$(ticks "$vpid"); t1=$(now_s)
  awk -v p="$P" -v n="$name" -v t0="$t0" -v t1="$t1" -v h0="$h0" -v h1="$h1" -v v0="$v0" -v v1="$v1" \
      -v b0="$b0" -v b1="$b1" -v f0="$f0" -v f1="$f1" -v hz="$hz" 'BEGIN { d = t1 - t0
    printf "%s_host_cpu_%s=%.1f\n%s_viewer_cpu_%s=%.1f\n", p, n, 100 * (h1 - h0) / hz / d, p, n, 100 * (v1 - v0) / hz / d
    printf "%s_%s=%.1f\n", p, n == "still" ? "link_kbit" : "busy_link_kbit", (b1 - b0) * 8 / 1000 / d
    if (n == "busy") printf "%s_fps=%.2f\n", p, (f1 - f0) / d }' >&3
}
# typing NAME: a latency series into the viewer window.
typing() {
  on_keys timeout 200 "$desk" type "$viewer" "$KEYS" > "$TH_DIR/type-$P-$1" 2>> "$TH_DIR/desk.err"
  echo "${P}_type_$1_ms=$(grep -v lost "$TH_DIR/type-$P-$1" | median)" >&3
  echo "${P}_lost_$1=$(grep -c lost "$TH_DIR/type-$P-$1")" >&3
}

# shots NAME: with QV_BENCH_SHOTS set, the viewer made as large as the customer's screen (so the
# picture shows at 1:1) and photographed, with the customer's own screen at the same moment; the
# viewer then goes back to its size.
shots() {
  [ -n "${QV_BENCH_SHOTS:-}" ] || return 0
  local name=$QV_BENCH_SHOTS/$1-$P-${QV_BENCH_LINK:-link} size
  size=$(on_display b xdotool getwindowgeometry "$viewer" | sed -n 's/.*Geometry: //p')
  on_display b xdotool windowsize "$viewer" 1600 1000
  sleep 1.5
  on_display b import -window "$viewer" "$name-viewer.png"
  on_display a import -window root "$name-customer.png"
  on_display b xdotool windowsize "$viewer" "${size%x*}" "${size#*x}"
  sleep 0.5
}

# typing_during_file: a protocol-2 session only: the customer sends the technician a file of
# about 25 s of the link, the technician accepts it in the real consent dialog (Tab to
# "Accetta"), and a latency series is typed while it travels against the frames; the series'
# keys all fall inside the transfer, which is then cancelled.
typing_during_file() {
  local wid i size=$((BAND * 25))
  head -c "$size" /dev/urandom > "$TH_DIR/a/outgoing.bin"
  say a "peer SEND $TH_DIR/a/outgoing.bin" > /dev/null
  wid=$(on_display b xdotool search --sync --onlyvisible --class QVConsent | head -n1)
  [ -n "$wid" ] || { echo "no file consent dialog"; return 1; }
  on_display b xdotool windowfocus --sync "$wid"
  on_display b xdotool key --delay 50 Tab space
  sleep 2  # the desktop's status hides the file's: its first seconds, for the window to settle
  on_display b xdotool windowfocus --sync "$viewer"
  local b0 b1 t0 t1
  b0=$(link_bytes); t0=$(now_s)
  typing file
  b1=$(link_bytes); t1=$(now_s)
  # What crossed the technician's link while the keys were typed: the file, the frames, input.
  awk -v p="$P" -v b0="$b0" -v b1="$b1" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%s_file_link_kbit=%.0f\n", p, (b1 - b0) * 8 / 1000 / (t1 - t0) }' >&3
  local saved=$TH_DIR/b/home/Downloads/outgoing.bin
  [ -e "$saved" ] && { echo "the file ended before the typing"; return 1; }
  say a "peer CANCEL_FILES" > /dev/null
}

session() {  # session P INVITE_WORD
  P=$1
  local invite text="Relay principale · sessione cifrata di 15 minuti" i
  invite=$(field 2 "$(say a "peer $2")")
  echo release >&"$fd_desk"
  say b "peer JOIN $invite" > /dev/null
  wait_status a "$text" 30 > /dev/null && wait_status b "$text" 30 > /dev/null || { echo "no session ($2)"; return 1; }
  [ "$(pair_local b CONTROL)" = PENDING ] || { echo "CONTROL refused"; return 1; }
  consent_and_share || return 1
  echo focus >&"$fd_desk"
  viewer=
  for i in $(seq 100); do
    viewer=$(on_display b xdotool search --onlyvisible --name "Quorvane · Desktop remoto" | head -n1)
    [ -n "$viewer" ] && break
    sleep 0.1
  done
  [ -n "$viewer" ] || { echo "no viewer window"; return 1; }
  on_display b xdotool windowfocus --sync "$viewer"
  hpid=$(helper_pid a) && vpid=$(helper_pid b) || { echo "helpers not found"; return 1; }
  for i in $(seq 300); do [ "$(shown)" -ge 3 ] 2>/dev/null && break; sleep 0.1; done
  sleep 2
  if [ -n "$TRACE" ]; then
    trace
    return 0
  fi
  typing still
  [ "$P" = p2 ] && [ "$BAND" != 0 ] && { typing_during_file || return 1; }
  sleep 2
  window still "$STILL"
  shots still
  : > "$TH_DIR/keys.$P"
  local before
  before=$(wc -l < "$TH_DIR/keys")
  on_keys timeout 60 "$desk" unicode "$CHARS" "$TH_DIR/sent-$P" 2>> "$TH_DIR/desk.err"
  # Until nothing new has arrived for 3 s (at most 60 s).
  local last=-1 now_count
  for i in $(seq 60); do
    sleep 1
    now_count=$(wc -l < "$TH_DIR/keys")
    [ "$now_count" = "$last" ] && [ $i -ge 3 ] && break
    last=$now_count
  done
  tail -n +$((before + 1)) "$TH_DIR/keys" | awk '{ print $3 }' > "$TH_DIR/got-$P"
  echo "${P}_chars=$(awk 'FNR == NR { want[++n] = $1; next } { if (j < n && $1 == want[j + 1]) j++ } END { print j + 0 }' \
    "$TH_DIR/sent-$P" "$TH_DIR/got-$P")" >&3
  echo "${P}_chars_received=$(wc -l < "$TH_DIR/got-$P")" >&3
  echo busy >&"$fd_desk"
  sleep 2
  window busy "$BUSY"
  typing busy
  shots busy
  echo still >&"$fd_desk"
  cp "$TH_DIR/type-$P-still" "$TH_DIR/type-$P-busy" "$TH_DIR/sent-$P" "$TH_DIR/got-$P" "${QV_BENCH_KEEP:-/dev/null}" 2>/dev/null
  say b "peer STOP" > /dev/null
  wait_status a "Collegamento chiuso" 20 > /dev/null
  sleep 1
}

# trace: the two series of the trace, each key followed through the records.
trace() {
  local series gap jitter
  for series in random:150:170 immediate:0:0; do
    IFS=: read -r name gap jitter <<< "$series"
    : > "$TH_DIR/keys"
    on_keys timeout 200 "$desk" type "$viewer" 30 "$gap" "$jitter" > "$TRACE/trace-$name.type" 2>> "$TH_DIR/desk.err"
    sleep 0.5
    cp "$TH_DIR/keys" "$TRACE/trace-$name.keys"
    cp "$TH_DIR/a/app/Contents/MacOS/tap.log" "$TRACE/trace-$name.host"
    cp "$TH_DIR/b/app/Contents/MacOS/tap.log" "$TRACE/trace-$name.viewer"
    # Per key: latency, press → customer's window, its capture tick, the frame that showed it.
    awk -v out="$TRACE/trace-$name.keys-table" '
      FILENAME ~ /host$/ { if ($1 == "J") { nj++; J[nj] = $2 } next }
      FILENAME ~ /viewer$/ { if ($1 == "F") { nf++; F[nf] = $2; FN[nf] = $3 } next }
      FILENAME ~ /keys$/ { nk++; K[nk] = $2; next }
      $1 != "lost" { t0 = $2; t1 = $3
        k = 0; for (i = 1; i <= nk; i++) if (K[i] >= t0) { k = K[i]; break }
        j = 0; for (i = 1; i <= nj; i++) if (J[i] >= k) { j = i; break }
        m = 0; for (i = 1; i <= nf; i++) if (F[i] <= t1) m = FN[i]
        # frame record j: the first the host helper printed after the window drew the key;
        # m: the newest frame the viewer helper had received when its pixels changed.
        printf "%.1f %.1f %.1f %.1f %d %d %.1f %.1f\n", $1, (k - t0) / 1e6, (J[j] - k) / 1e6,
          (k - J[j - 1]) / 1e6, j, m, (J[j] - J[j - 1]) / 1e6, (t1 - J[m]) / 1e6 > out }
    ' "$TRACE/trace-$name.host" "$TRACE/trace-$name.viewer" "$TRACE/trace-$name.keys" "$TRACE/trace-$name.type"
  done
}

session p1 INVITE || exit 1
[ -n "$TRACE" ] && exit 0
session p2 INVITE2 || exit 1
