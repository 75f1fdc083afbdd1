#!/usr/bin/env bash
# Two computers share a desktop through the relay, with fixture screen helpers next to test copies
# of QVCore: frames travel from the customer's helper to the technician's, each acknowledged once
# drawn; ending the desktop session leaves the peer session in step; in a protocol-2 session the
# view goes on after the technician's link was away for 10 seconds.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
start_relay

# A small real JPEG for the customer's helper to send.
/usr/bin/convert -size 32x24 xc:orange "jpg:$TH_DIR/frame.jpg"
frame_size=$(stat -c %s "$TH_DIR/frame.jpg")

bundle() {  # bundle HOST HELPER_SCRIPT: a test copy of QVCore with that QVScreen beside it
  local dir=$TH_DIR/$1/bundle/Contents/MacOS
  mkdir -p "$dir"
  cp "$CORE" "$dir/QVCore"
  printf '%s\n' "#!/bin/bash" "LOG=$TH_DIR/$1/helper.log" "FRAME=$TH_DIR/frame.jpg" "$2" > "$dir/QVScreen"
  chmod +x "$dir/QVScreen"
  echo "$dir/QVCore"
}
# In a video session ("h264", third argument) the frames are video records, the first a key frame;
# their bytes are opaque to QVCore.
host_helper='echo "args $*" >> "$LOG"; echo "pid $$" >> "$LOG"
(echo "READY 7"; n=0
 while [ $n -lt 600 ]; do
   if [ "$3" = h264 ]; then printf "V %d %s\n" "$(stat -c %s "$FRAME")" "$([ $n = 0 ] && echo K || echo P)"
   else printf "J %d\n" "$(stat -c %s "$FRAME")"; fi
   cat "$FRAME"; n=$((n + 1)); sleep 0.1
 done
 sleep 30) &
cat > /dev/null
echo "stdin closed" >> "$LOG"
kill $! 2>/dev/null'
viewer_helper='echo "args $*" >> "$LOG"
while read -r n len kind; do
  [ "$n" = V ] && { n=$len; len=${kind%% *}; }
  dd bs=1 count="$len" of=/dev/null status=none
  echo "frame $n $len" >> "$LOG"
  echo "A $n"
done'
CORE=$(bundle a "$host_helper") start_core a
CORE=$(bundle b "$viewer_helper") start_core b

relay_text="Relay principale · sessione cifrata di 15 minuti"
invite=$(field 2 "$(say a "peer INVITE")")
say b "peer JOIN $invite" > /dev/null
check "session (relay)" "$relay_text" "$(wait_status b "$relay_text")"
check "view asked" "PENDING" "$(pair_local b VIEW)"
check "a second view is busy" "BUSY" "$(pair_local b VIEW)"
# Frames the technician's helper has drawn so far: none before it has started and made its log.
frames_drawn() {
  if [ -f "$TH_DIR/b/helper.log" ]; then grep -c '^frame' "$TH_DIR/b/helper.log"; else echo 0; fi
}
for _ in $(seq 100); do
  [ "$(frames_drawn)" -ge 5 ] && break
  sleep 0.1
done
check "host helper arguments" "args host view" "$(head -n 1 "$TH_DIR/a/helper.log")"
check "viewer helper arguments" "args viewer view" "$(head -n 1 "$TH_DIR/b/helper.log")"
frames=$(frames_drawn)
check "frames reach the viewer, acknowledged one by one" "yes" "$([ "$frames" -ge 5 ] && echo yes || echo "only $frames")"
check "frames arrive whole and rising" "yes" "$(awk -v size="$frame_size" '/^frame/ {if ($3 != size || $2 <= last) bad = 1; last = $2} END {print bad ? "no" : "yes"}' "$TH_DIR/b/helper.log")"
check "a request during the desktop session is busy" "Controlla invito e sessione · BUSY" "$(field 3 "$(say b "peer CHECK")")"
check "end the desktop session" "CLOSED" "$(pair_local b END_SCREEN)"
check "technician's text" "Desktop terminato localmente" "$(wait_status b "Desktop terminato localmente")"
helper_pid=$(awk '/^pid/ {print $2}' "$TH_DIR/a/helper.log")
for _ in $(seq 50); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
check "customer's helper is gone" "gone" "$(kill -0 "$helper_pid" 2>/dev/null && echo running || echo gone)"
check "customer's text" "Desktop chiuso dall’altro computer" "$(wait_status a "Desktop chiuso dall’altro computer")"
say b "peer CHECK" > /dev/null
check "the session is still in step" "READY macOS 1.0" "$(wait_status b "READY macOS 1.0")"
check "no helper left on either side" "" "$(pgrep -f "$TH_DIR/[ab]/bundle/Contents/MacOS/QVScreen")"

# A protocol-2 session: the desktop view goes on after the technician's link was away for 10 s.
say b "peer STOP" > /dev/null
wait_status a "Collegamento chiuso" 20 > /dev/null
offer=$(field 2 "$(say a "peer CODE")")
say b "peer JOIN ${offer%% QVR-*}" > /dev/null
check "session (code)" "$relay_text" "$(wait_status b "$relay_text")"
check "view asked (code)" "PENDING" "$(pair_local b VIEW)"
start=$(frames_drawn)
for _ in $(seq 100); do
  [ "$(frames_drawn)" -ge $((start + 5)) ] && break
  sleep 0.1
done
before=$(frames_drawn)
check "frames flow before the cut" "yes" "$([ "$before" -ge $((start + 5)) ] && echo yes)"
# Both computers offer H.264: both helpers are started for video.
check "host helper arguments (code)" "args host view h264" "$(grep '^args' "$TH_DIR/a/helper.log" | tail -n 1)"
check "viewer helper arguments (code)" "args viewer view h264" "$(grep '^args' "$TH_DIR/b/helper.log" | tail -n 1)"
link_down b
sleep 10
link_up b
for _ in $(seq 200); do
  [ "$(frames_drawn)" -ge $((before + 10)) ] && break
  sleep 0.1
done
after=$(frames_drawn)
check "frames flow again once the link is back" "yes" "$([ "$after" -ge $((before + 10)) ] && echo yes || echo "only $((after - before))")"
check "the desktop session is still the one shown" "yes" \
  "$(pair_local b SCREEN_STATUS | grep -q '^Desktop remoto' && echo yes)"
check "end the desktop session (code)" "CLOSED" "$(pair_local b END_SCREEN)"
twohost_finish
