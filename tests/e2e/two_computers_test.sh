#!/usr/bin/env bash
# The whole system between two computers: the customer (a) and the technician (b) are network
# namespaces with their own Xvfb, HOME and default route, qv-relay runs in a third. The programs
# run from the bundle as `cmake --install` lays it out. On the relay route and then on the direct
# route: invite and join from the front-ends; the technician's AI client (the official MCP SDK)
# checks the link and asks for the summary, which the customer approves and then refuses in the
# real consent dialog; on the relay route the customer first refuses a desktop session; the
# technician takes control of the customer's desktop, sees its picture in the viewer, clicks
# into it and ends it; the AI client disconnects. Between the routes the customer's front-end
# quits and starts QVCore again without a usable relay setting. At the end nothing of the
# test may be left: no process, no namespace, no temporary folder.
#   two_computers_test.sh BUILD_DIR XBOARD_FIXTURE
BUILD=$1
XBOARD=$2
QV_BUILD=$BUILD
. "$(dirname "$0")/../twohost/harness.sh"
HERE=$(cd "$(dirname "$0")" && pwd)

# The installed bundle, not the build tree.
cmake --install "$BUILD" --prefix "$TH_DIR/prefix" > "$TH_DIR/install.log" 2>&1 ||
  { cat "$TH_DIR/install.log"; echo "cmake --install failed"; exit 1; }
CORE=$TH_DIR/prefix/Quorvane.app/Contents/MacOS/QVCore
RELAY=$TH_DIR/prefix/bin/qv-relay

twohost_deadline 230
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
start_display a 1600x1000 || { echo "no Xvfb for the customer"; exit 1; }
start_display b 1920x1080 || { echo "no Xvfb for the technician"; exit 1; }
start_relay
start_core a
start_core b

# The customer's desktop shows the known picture and records the buttons pressed on it.
mkfifo "$TH_DIR/xboard.in"
(th_close_fds; exec ip netns exec "$(ns a)" env DISPLAY="${TH_DISPLAY[a]}" "$XBOARD") < "$TH_DIR/xboard.in" > "$TH_DIR/xboard.out" 2>&1 &
TH_PIDS+=($!)
XBOARD_PID=$!
exec {fd_xboard}> "$TH_DIR/xboard.in"
for i in $(seq 100); do grep -q '^ready' "$TH_DIR/xboard.out" && break; sleep 0.1; done
check "customer desktop picture up" "ready 1600 1000" "$(head -n1 "$TH_DIR/xboard.out")"

# wait_match HOST REGEX [SECONDS]: refreshes until the status text matches; prints the last one.
wait_match() {
  local h=$1 re=$2 secs=${3:-20} text deadline
  deadline=$((SECONDS + secs))
  while :; do
    text=$(field 3 "$(say "$h" "")")
    [[ $text =~ $re ]] && { printf '%s\n' "$text"; return 0; }
    [ $SECONDS -ge "$deadline" ] && { printf '%s\n' "$text"; return 1; }
    sleep 0.2
  done
}

# wait_window HOST XDOTOOL-SEARCH-ARGS…: the first visible window that matches, focused.
wait_window() {
  local h=$1 wid; shift
  wid=$(on_display "$h" xdotool search --sync --onlyvisible "$@" 2>/dev/null | head -n1)
  [ -n "$wid" ] && on_display "$h" xdotool windowfocus --sync "$wid" 2>/dev/null
  printf '%s\n' "$wid"
}

# For a failure: the visible windows on HOST's display and the helpers running there.
show_windows() {
  local w
  echo "  windows on ${TH_DISPLAY[$1]}:"
  for w in $(on_display "$1" xdotool search --onlyvisible --name '' 2>/dev/null); do
    echo "    $w $(on_display "$1" xdotool getwindowname "$w" 2>/dev/null)"
  done
  echo "  helpers running: $(helpers_in "$1")"
}

# The programs of the bundle running in HOST's namespace, by name (for checks only).
helpers_in() {
  local pid exe names=()
  for pid in $(ip netns pids "$(ns "$1")"); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    case ${exe##*/} in QVScreen | QVSupport | QVConsent) names+=("${exe##*/}") ;; esac
  done
  printf '%s\n' "${names[*]:-}"
}

pixel() { /usr/bin/convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
near() { # near "R,G,B" "R,G,B": within 40 on each channel
  local IFS=, a b
  read -r -a a <<< "$1"; read -r -a b <<< "$2"
  for i in 0 1 2; do
    local d=$((a[i] - b[i])); [ ${d#-} -le 40 ] || { echo no; return; }
  done
  echo yes
}

# The customer's facts that the summary must carry.
expect_version=$(. /etc/os-release; echo "$VERSION_ID")
expect_cpus=$(getconf _NPROCESSORS_ONLN)
expect_ram=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
expect_disk=$(df -k / | awk 'END { print int($2 / 1024) }')

mcp() {
  QV_CORE=$CORE QV_NS=$(ns b) QV_HOME=$TH_DIR/b/home QV_CUSTOMER_NS=$(ns a) \
    QV_CUSTOMER_DISPLAY=${TH_DISPLAY[a]} \
    QV_EXPECT_VERSION=$expect_version QV_EXPECT_CPUS=$expect_cpus QV_EXPECT_RAM=$expect_ram \
    QV_EXPECT_DISK_TOTAL=$expect_disk timeout 90 node "$HERE/mcp_flow.mjs" "$1" | sed "s/^/[$2] /"
  local status=${PIPESTATUS[0]}
  [ "$status" = 0 ] || { echo "[$2] MCP client step '$1' failed ($status)"; TH_FAILED=$((TH_FAILED + 1)); }
}

# desktop ROUTE: CONTROL from the technician's --pair-local through END_SCREEN.
desktop() {
  local route=$1 wid geo shot frame
  check "[$route] CONTROL is asked" "PENDING" "$(pair_local b CONTROL)" || return
  check "[$route] technician waits for consent" "Desktop · in attesa di consenso locale" \
    "$(field 3 "$(say b "")")"
  wid=$(wait_window a --class QVScreen)
  check "[$route] consent alert on the customer display" "yes" "$([ -n "$wid" ] && echo yes)" || { show_windows a; return; }
  on_display a xdotool key --delay 50 Tab space
  # The customer's only monitor is shared without a picker.
  check "[$route] customer shares" "yes" \
    "$(wait_match a '^Stai condividendo · controllo · [0-9]+ immagini · 0 input$' > /dev/null && echo yes)"
  check "[$route] technician views" "yes" \
    "$(wait_match b '^Desktop remoto · controllo · [1-9][0-9]* immagini · 0 input$' > /dev/null && echo yes)"
  wid=$(wait_window b --name "Quorvane · Desktop remoto")
  check "[$route] viewer window on the technician display" "yes" "$([ -n "$wid" ] && echo yes)" ||
    { show_windows b; return; }

  # Where the frame sits in the viewer: scaled to fit, centred.
  local X Y WIDTH HEIGHT
  eval "$(on_display b xdotool getwindowgeometry --shell "$wid" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  local scale fx fy
  read -r scale fx fy < <(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN {
    s = w / 1600; if (h / 1000 < s) s = h / 1000
    printf "%.6f %.3f %.3f\n", s, (w - 1600 * s) / 2, (h - 1000 * s) / 2 }')
  sleep 0.5  # a frame or two more, so the viewer shows the settled picture
  shot=$TH_DIR/viewer-$route.png
  on_display b import -window root "$shot"
  on_display a import -window root "$TH_DIR/customer-$route.png"
  local probe want ok=yes
  for probe in "400 250 230,30,30" "1200 250 30,200,30" "400 750 30,30,230" "1200 750 240,240,240"; do
    read -r px py want <<< "$probe"
    local vx vy got
    vx=$(awk -v x="$X" -v f="$fx" -v s="$scale" -v p="$px" 'BEGIN { printf "%d", x + f + p * s }')
    vy=$(awk -v y="$Y" -v f="$fy" -v s="$scale" -v p="$py" 'BEGIN { printf "%d", y + f + p * s }')
    got=$(pixel "$shot" "$vx" "$vy")
    [ "$(near "$got" "$want")" = yes ] || { ok=no; echo "  viewer at $vx,$vy: $got, want $want"; }
  done
  check "[$route] viewer shows the customer's picture" "yes" "$ok"
  # The whole frame against the customer's own screen, scaled back to its size.
  frame=$TH_DIR/frame-$route.png
  local cw ch cx cy
  read -r cw ch cx cy < <(awk -v s="$scale" -v x="$X" -v y="$Y" -v fx="$fx" -v fy="$fy" 'BEGIN {
    printf "%d %d %d %d\n", 1600 * s + 0.5, 1000 * s + 0.5, x + fx + 0.5, y + fy + 0.5 }')
  /usr/bin/convert "$shot" -crop "${cw}x${ch}+${cx}+${cy}" +repage -resize '1600x1000!' "$frame"
  local rmse
  rmse=$(/usr/bin/compare -metric RMSE "$frame" "$TH_DIR/customer-$route.png" null: 2>&1 |
    sed -n 's/.*(\(.*\)).*/\1/p')
  check "[$route] viewer frame matches the customer's screen" "yes" \
    "$(awk -v r="$rmse" 'BEGIN { print (r != "" && r < 0.06) ? "yes" : "no" }')"
  echo "  normalised RMSE of the viewer's frame: $rmse"

  # A click on the green quadrant in the viewer reaches the customer's display there (away from
  # the probes above: the host draws the pointer into its frames).
  local presses tx=1000 ty=150 vx vy
  presses=$(grep -c '^press' "$TH_DIR/xboard.out")
  vx=$(awk -v x="$X" -v f="$fx" -v s="$scale" -v p=$tx 'BEGIN { printf "%d", x + f + p * s }')
  vy=$(awk -v y="$Y" -v f="$fy" -v s="$scale" -v p=$ty 'BEGIN { printf "%d", y + f + p * s }')
  on_display b xdotool mousemove "$vx" "$vy" sleep 0.2 click 1
  local line=
  for i in $(seq 100); do
    line=$(grep '^press' "$TH_DIR/xboard.out" | sed -n "$((presses + 1))p")
    [ -n "$line" ] && break
    sleep 0.1
  done
  local bx by
  read -r _ _ bx by <<< "$line"
  check "[$route] click reaches the customer's display at the matching point" "yes" \
    "$(awk -v x="${bx:--999}" -v y="${by:--999}" -v s="$scale" -v tx=$tx -v ty=$ty 'BEGIN {
      t = 1 / s + 2; dx = x - tx; dy = y - ty; if (dx < 0) dx = -dx; if (dy < 0) dy = -dy
      print (dx <= t && dy <= t) ? "yes" : "no" }')"
  [ -n "$line" ] || echo "  no press on the customer's display"
  echo "  viewer click at $vx,$vy (scale $scale) gave: $line"
  check "[$route] customer counts the input" "yes" \
    "$(wait_match a '^Stai condividendo · controllo · [0-9]+ immagini · [1-9][0-9]* input$' > /dev/null && echo yes)"

  check "[$route] END_SCREEN" "CLOSED" "$(pair_local b END_SCREEN)"
  check "[$route] technician's desktop text" "Desktop terminato localmente" \
    "$(wait_status b "Desktop terminato localmente")"
  check "[$route] customer's desktop text" "Desktop chiuso dall’altro computer" \
    "$(wait_status a "Desktop chiuso dall’altro computer")"
  for i in $(seq 50); do
    [ -z "$(helpers_in a)$(helpers_in b)" ] && break
    sleep 0.1
  done
  check "[$route] no screen helper left on either side" "" "$(helpers_in a)$(helpers_in b)"
  check "[$route] viewer window gone" "" \
    "$(on_display b xdotool search --onlyvisible --name "Quorvane · Desktop remoto" 2>/dev/null)"
}

# refused_desktop ROUTE: the customer refuses CONTROL in the consent alert (Return, the default
# "Rifiuta"); both desktop sessions end, the peer session stays.
refused_desktop() {
  local route=$1 wid
  check "[$route] CONTROL is asked" "PENDING" "$(pair_local b CONTROL)" || return
  wid=$(wait_window a --class QVScreen)
  check "[$route] consent alert on the customer display" "yes" "$([ -n "$wid" ] && echo yes)" ||
    { show_windows a; return; }
  on_display a xdotool key --delay 50 Return
  check "[$route] customer's text after refusing" "Desktop terminato" "$(wait_status a "Desktop terminato")"
  check "[$route] technician's text after the refusal" "Desktop chiuso dall’altro computer" \
    "$(wait_status b "Desktop chiuso dall’altro computer")"
  for i in $(seq 50); do
    [ -z "$(helpers_in a)$(helpers_in b)" ] && break
    sleep 0.1
  done
  check "[$route] no screen helper left after the refusal" "" "$(helpers_in a)$(helpers_in b)"
}

# route NAME STATUS-TEXT INVITE-PREFIX [OFFER]: one session from invite to disconnect. With OFFER
# "INVITE2" the session speaks the second protocol, where the desktop travels as H.264 video; the
# AI client's steps belong to the first protocol's routes.
route() {
  local name=$1 text=$2 prefix=$3 offer=${4:-INVITE} line invite
  line=$(say a "peer $offer")
  invite=$(field 2 "$line")
  check "[$name] invite offered" "$prefix" "${invite:0:${#prefix}}"
  check "[$name] technician joins" "Connessione in corso…" "$(field 3 "$(say b "peer JOIN $invite")")"
  check "[$name] customer in session" "$text" "$(wait_status a "$text")"
  check "[$name] technician in session" "$text" "$(wait_status b "$text")"
  if [ "$offer" = INVITE2 ]; then
    desktop "$name"
    check "[$name] technician stops" "Sessione terminata" "$(field 3 "$(say b "peer STOP")")"
  else
    mcp requests "$name"
    check "[$name] customer back to the session text" "$text" "$(wait_status a "$text" 5)"
    [ "$name" = relay ] && refused_desktop "$name"
    desktop "$name"
    mcp disconnect "$name"
    check "[$name] technician's session ended" "Sessione terminata" "$(wait_status b "Sessione terminata")"
  fi
  check "[$name] customer sees the link closed" "Collegamento chiuso" "$(wait_status a "Collegamento chiuso")"
}

route relay "Relay principale · sessione cifrata di 15 minuti" "QV2-"
route video "Relay principale · sessione cifrata di 15 minuti" "QVR-" INVITE2

# The customer's front-end quits and starts QVCore again without a usable relay setting: its
# "peer INVITE" then offers a direct invite to its own address.
stop_core a
check "customer's QVCore ends with its front-end" "0" "$TH_EXIT"
check "customer's session file removed" "no" \
  "$([ -e "$TH_DIR/a/home/.local/state/quorvane/local-v1.session" ] && echo yes || echo no)"
start_core a QUORVANE_RELAY=
route direct "Diretto · sessione cifrata di 15 minuti" "QV1-${TH_ADDR[a]}:"

# Both front-ends quit: each QVCore ends cleanly and leaves nothing running on its computer.
stop_core a
check "customer's QVCore ends with its front-end" "0" "$TH_EXIT"
stop_core b
check "technician's QVCore ends with its front-end" "0" "$TH_EXIT"
# (The displays and the desktop fixture are the test's own and still run.)
left=
for pid in $(ip netns pids "$(ns a)"; ip netns pids "$(ns b)"); do
  [[ " ${TH_XVFB[*]} $XBOARD_PID " == *" $pid "* ]] || left+=" $pid:$(readlink "/proc/$pid/exe")"
done
check "nothing left running on either computer" "" "${left# }"
if [ "$TH_FAILED" -gt 0 ]; then
  echo "--- relay log"; cat "$TH_DIR/relay.log" 2>/dev/null
  for h in a b; do echo "--- $h stderr"; cat "$TH_DIR/$h/err" 2>/dev/null; done
  echo "--- customer desktop fixture"; cat "$TH_DIR/xboard.out"
fi

# Nothing of the test may be left behind.
xvfb=("${TH_XVFB[@]}")
dir=$TH_DIR
exec {fd_xboard}>&-
failed=$TH_FAILED
twohost_cleanup
TH_FAILED=$failed
left=
for pid in "${xvfb[@]}"; do kill -0 "$pid" 2>/dev/null && left+=" xvfb:$pid"; done
for h in a b r hub; do ip netns list | grep -q "^qv$h$TH_ID\b" && left+=" netns:qv$h$TH_ID"; done
[ -e "$dir" ] && left+=" dir:$dir"
check "nothing left behind" "" "${left# }"
[ "$TH_FAILED" -gt 0 ] && { echo "$TH_FAILED check(s) failed"; exit 1; }
echo "all checks passed"
