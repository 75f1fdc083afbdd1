#!/usr/bin/env bash
# The whole journey between two computers through the two Quorvane windows: the customer (a) and
# the technician (b) are network namespaces with their own Xvfb, HOME and D-Bus session, and
# qv-relay runs in a third (the end-to-end suite's harness). two_windows.py then drives both
# windows through the accessibility tree: the customer creates a short code, which is read from
# the customer's window; a wrong one typed into the technician's spends it and the customer is
# told; a new one, typed over two lines, starts the session; the link check names the customer's
# system; the technician asks for the system summary, the customer's consent dialog is answered,
# the summary appears in the technician's window; "view the screen" opens the viewer with the
# customer's picture, beside the technician's window on its small monitor rather than over its
# buttons; control with the shared clipboard carries texts copied with xclip both ways until the
# customer's switch stops it; disconnecting ends both sessions. Last, the technician's window joins an
# invite of the first forms offered by a windowless QVCore in the relay's namespace, and its link
# check names no system.
#   two_windows_test.sh BUILD_DIR XBOARD_FIXTURE WM_CLOSE
BUILD=$1
XBOARD=$2
WM_CLOSE=$3
SHOTS=${4:-}
QV_BUILD=$BUILD
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../twohost/harness.sh"

twohost_deadline 170
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
start_display a 1600x1000 || { echo "no Xvfb for the customer"; exit 1; }
# The technician works on a small monitor, where the viewer must keep clear of the window.
start_display b 1024x768 || { echo "no Xvfb for the technician"; exit 1; }
start_relay

# The customer's desktop shows a known picture.
mkfifo "$TH_DIR/xboard.in"
(th_close_fds; exec ip netns exec "$(ns a)" env DISPLAY="${TH_DISPLAY[a]}" "$XBOARD") < "$TH_DIR/xboard.in" > "$TH_DIR/xboard.out" 2>&1 &
TH_PIDS+=($!)
exec {fd_xboard}> "$TH_DIR/xboard.in"
for i in $(seq 100); do grep -q '^ready' "$TH_DIR/xboard.out" && break; sleep 0.1; done
check "customer desktop picture up" "ready 1600 1000" "$(head -n1 "$TH_DIR/xboard.out")"

# A customer of the first invite forms without a window, in the relay's namespace (whose own
# loopback leaves the bridge ports free).
start_core r

mkdir -p "$TH_DIR/a/home" "$TH_DIR/b/home"
QV_OLD_IN=$TH_DIR/r/in QV_OLD_OUT=$TH_DIR/r/out QV_NS_A=$(ns a) QV_NS_B=$(ns b) QV_DISPLAY_A=${TH_DISPLAY[a]} QV_DISPLAY_B=${TH_DISPLAY[b]} \
  QV_HOME_A=$TH_DIR/a/home QV_HOME_B=$TH_DIR/b/home QV_RELAY=$RELAY_ENDPOINT QV_WORK=$TH_DIR \
  QV_APP=$BUILD/Quorvane.app/Contents/MacOS/Quorvane QV_WM_CLOSE=$WM_CLOSE QV_SHOTS=$SHOTS \
  timeout 150 /usr/bin/python3 "$HERE/two_windows.py"
status=$?
check "the journey through the two windows" "0" "$status"
twohost_finish
