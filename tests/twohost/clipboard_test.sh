#!/usr/bin/env bash
# The shared clipboard between two computers through the real relay, in a protocol-2 control
# session: each computer has a display of its own (Xvfb) where xclip copies and pastes as a
# person's programs do, and a fixture screen helper beside a test copy of QVCore that answers the
# consent with the clipboard ticked (and switches it off when told). Text copied on either side is
# pasted on the other; the primary selection never travels; a copy over 1 MiB is not sent and its
# sender is told; the customer's switch stops both directions at once and the session goes on.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
twohost_deadline 150
start_relay
start_display a 640x480 || { echo "no display"; exit 1; }
start_display b 640x480 || { echo "no display"; exit 1; }

/usr/bin/convert -size 32x24 xc:orange "jpg:$TH_DIR/frame.jpg"
bundle() {  # bundle HOST HELPER_SCRIPT: a test copy of QVCore with that QVScreen beside it
  local dir=$TH_DIR/$1/bundle/Contents/MacOS
  mkdir -p "$dir"
  cp "$CORE" "$dir/QVCore"
  printf '%s\n' "#!/bin/bash" "LOG=$TH_DIR/$1/helper.log" "FRAME=$TH_DIR/frame.jpg" \
    "OFF=$TH_DIR/$1/clipboard-off" "$2" > "$dir/QVScreen"
  chmod +x "$dir/QVScreen"
  echo "$dir/QVCore"
}
# The customer's helper: the consent with the clipboard ticked when it is offered, then frames;
# "CLIP 0" once the switch-off file appears.
host_helper='echo "args $*" >> "$LOG"
(case " $* " in *" clipboard "*) echo "CLIP 1";; esac; echo "READY 7"; off=
 for n in $(seq 1200); do
   if [ "$3" = h264 ]; then printf "V %d %s\n" "$(stat -c %s "$FRAME")" "$([ $n = 1 ] && echo K || echo P)"
   else printf "J %d\n" "$(stat -c %s "$FRAME")"; fi
   cat "$FRAME"
   if [ -z "$off" ] && [ -f "$OFF" ]; then echo "CLIP 0"; off=1; fi
   sleep 0.1
 done) &
cat > /dev/null
kill $! 2>/dev/null'
viewer_helper='echo "args $*" >> "$LOG"
while read -r n len kind; do
  [ "$n" = V ] && { n=$len; len=${kind%% *}; }
  dd bs=1 count="$len" of=/dev/null status=none
  echo "A $n"
done'
CORE=$(bundle a "$host_helper") start_core a
CORE=$(bundle b "$viewer_helper") start_core b

# copy HOST SELECTION FILE: a program on HOST's display copies FILE's text; paste HOST SELECTION.
copy() {
  on_display "$1" sh -c 'xclip -selection "$0" -i "$1" > /dev/null 2>&1' "$2" "$3"
}
paste() { on_display "$1" xclip -selection "$2" -o 2> /dev/null; }
# until_pasted HOST FILE: waits (up to 5 s) until HOST's clipboard holds FILE's text.
until_pasted() {
  for _ in $(seq 50); do
    paste "$1" clipboard | cmp -s - "$2" && { echo pasted; return 0; }
    sleep 0.1
  done
  echo "not pasted"
}
# until_status HOST TEXT: waits (up to 10 s) until HOST's status ends in TEXT.
until_status() {
  local line
  for _ in $(seq 50); do
    line=$(field 3 "$(say "$1" "")")
    [[ $line == *"$2" ]] && { echo "$2"; return 0; }
    sleep 0.2
  done
  echo "$line"
}
text() { printf '%s' "$2" > "$TH_DIR/$1"; echo "$TH_DIR/$1"; }

relay_text="Relay principale · sessione cifrata di 15 minuti"
offer=$(field 2 "$(say a "peer CODE")")
say b "peer JOIN ${offer%% QVR-*}" > /dev/null
check "session" "$relay_text" "$(wait_status b "$relay_text")"
check "control asked" "PENDING" "$(pair_local b CONTROL)"
check "customer: clipboard shared" " · appunti condivisi" "$(until_status a " · appunti condivisi")"
check "technician: clipboard shared" " · appunti condivisi" "$(until_status b " · appunti condivisi")"
check "the consent asks about the clipboard" "args host manual h264 clipboard" "$(head -n 1 "$TH_DIR/a/helper.log")"

one=$(text one "Dal cliente · perché l’errore 0x80070005?")
copy a clipboard "$one"
check "customer to technician" "pasted" "$(until_pasted b "$one")"
two=$(text two "Dal tecnico: sudo systemctl restart cups € ✓")
copy b clipboard "$two"
check "technician to customer" "pasted" "$(until_pasted a "$two")"

# The primary selection stays where it is: the next clipboard copy arrives, the primary does not.
primary=$(text primary "solo selezionato dal cliente")
copy a primary "$primary"
marker=$(text marker "dopo la selezione")
copy a clipboard "$marker"
check "a copy after a selection arrives" "pasted" "$(until_pasted b "$marker")"
check "the primary selection never travels" "" "$(paste b primary)"

# Over 1 MiB: not sent, and the customer is told.
head -c 1048577 /dev/zero | tr '\0' 'x' > "$TH_DIR/large"
copy a clipboard "$TH_DIR/large"
check "customer told of the large copy" " · testo copiato oltre 1 MiB: non inviato all’altro computer" \
  "$(until_status a " · testo copiato oltre 1 MiB: non inviato all’altro computer")"
check "the large copy stayed behind" "pasted" "$(until_pasted b "$marker")"
# 1 MiB exactly goes.
head -c 1048576 /dev/zero | tr '\0' 'y' > "$TH_DIR/mib"
copy a clipboard "$TH_DIR/mib"
check "1 MiB goes" "pasted" "$(until_pasted b "$TH_DIR/mib")"

# The customer switches it off: both sides say so, and nothing goes either way any more.
touch "$TH_DIR/a/clipboard-off"
check "customer: switched off" " · appunti non più condivisi" "$(until_status a " · appunti non più condivisi")"
check "technician told" " · appunti fermati dal cliente" "$(until_status b " · appunti fermati dal cliente")"
check "the technician's desktop status tells it too" "yes" \
  "$(pair_local b SCREEN_STATUS | grep -q ' · appunti fermati dal cliente$' && echo yes)"
late_a=$(text late_a "tardi dal cliente")
late_b=$(text late_b "tardi dal tecnico")
copy a clipboard "$late_a"
copy b clipboard "$late_b"
sleep 2
check "nothing goes to the technician after the switch-off" "pasted" "$(until_pasted b "$late_b")"
check "nothing goes to the customer after the switch-off" "pasted" "$(until_pasted a "$late_a")"
check "the desktop session goes on" "yes" \
  "$(pair_local b SCREEN_STATUS | grep -q '^Desktop remoto · controllo' && echo yes)"
check "end the desktop session" "CLOSED" "$(pair_local b END_SCREEN)"

# A customer's desktop whose clipboard cannot be shared (here: none the session program can
# reach): the customer is told in a sentence, the technician too, and the session goes on.
say b "peer STOP" > /dev/null
stop_core a
unset 'TH_DISPLAY[a]'
: > "$TH_DIR/a/helper.log"
CORE=$(bundle a "$host_helper") start_core a
offer=$(field 2 "$(say a "peer CODE")")
say b "peer JOIN ${offer%% QVR-*}" > /dev/null
check "second session" "$relay_text" "$(wait_status b "$relay_text")"
check "control asked again" "PENDING" "$(pair_local b CONTROL)"
none_here=" · gli appunti non si possono condividere su questo desktop (servono una sessione X11 o un compositor Wayland con il protocollo wlr data-control, come sway)"
check "customer told the clipboard cannot be shared here" "$none_here" "$(until_status a "$none_here")"
none_there=" · gli appunti non si possono condividere con il desktop dell’altro computer"
check "technician told" "$none_there" "$(until_status b "$none_there")"
check "the desktop session goes on without it" "yes" \
  "$(pair_local b SCREEN_STATUS | grep -q '^Desktop remoto · controllo' && echo yes)"
twohost_finish
