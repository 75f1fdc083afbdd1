# The e2e benches' network, sourced after tests/twohost/harness.sh: the customer (a) and the
# technician (b) are network namespaces, each joined to the relay's namespace (r) by a tap, a
# hub, a wirefilter and a tap; and the round trip through the relay between them.

# vde_links DELAY_A DELAY_B [WIREFILTER_OPTIONS]: the namespaces and links, each wirefilter
# delaying by its host's milliseconds each way (options such as "-b BYTES_PER_S" for both);
# sets NET and RELAY_ENDPOINT, where the relay is to listen.
vde_links() {
  local -A delay=([a]=$1 [b]=$2)
  local options=${3:-} k=1 h sock i
  NET=10.$((100 + RANDOM % 100))
  RELAY_ENDPOINT=$NET.1.3:39390
  ip netns add "$(ns r)" || return 1
  ip netns exec "$(ns r)" ip link set lo up
  for h in a b; do
    ip netns add "$(ns "$h")"
    sock=$TH_DIR/vde-$h
    ip netns exec "$(ns "$h")" vde_switch --daemon --hub --tap "t$h$TH_ID" --sock "$sock" \
      --pidfile "$TH_DIR/vde-$h.pid" || return 1
    ip netns exec "$(ns r)" setsid -f sh -c \
      "sleep infinity | wirefilter -v '$sock:tap://r$h$TH_ID' -d ${delay[$h]} $options > '$TH_DIR/wirefilter-$h.log' 2>&1"
    for i in $(seq 50); do ip -n "$(ns r)" link show "r$h$TH_ID" > /dev/null 2>&1 && break; sleep 0.1; done
    ip -n "$(ns "$h")" addr add "$NET.$k.1/24" dev "t$h$TH_ID"
    ip -n "$(ns "$h")" link set "t$h$TH_ID" up
    ip -n "$(ns "$h")" link set lo up
    ip -n "$(ns "$h")" route add default via "$NET.$k.3"
    ip -n "$(ns r)" addr add "$NET.$k.3/24" dev "r$h$TH_ID"
    ip -n "$(ns r)" link set "r$h$TH_ID" up
    k=$((k + 1))
  done
  for i in $(seq 50); do ip netns exec "$(ns b)" bash -c "echo > /dev/tcp/$NET.1.3/9" 2>&1 | grep -q refused && break; sleep 0.1; done
}

# relay_rtt PROBE: sets rtt_ms to the median round trip a → relay → b → relay → a of 50 small
# messages, in ms with one decimal; empty when none was measured.
relay_rtt() {
  local room
  room=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  ip netns exec "$(ns a)" "$1" rtt-host "$RELAY_ENDPOINT" "$room" &
  TH_PIDS+=($!)
  sleep 0.3
  ip netns exec "$(ns b)" timeout 30 "$1" rtt-join "$RELAY_ENDPOINT" "$room" 50 > "$TH_DIR/rtt"
  rtt_ms=$(sort -n "$TH_DIR/rtt" | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)] / 1000 }')
}

# consent_and_share: on the customer's display, allows the desktop session asked for (Tab to
# the allow button); its only monitor is shared without a picker. Waits up to 10 s until the
# customer's status says it shares. Fails, saying why, when a dialog does not appear.
consent_and_share() {
  local wid i
  wid=$(on_display a xdotool search --sync --onlyvisible --class QVScreen | head -n1)
  [ -n "$wid" ] || { echo "no consent alert"; return 1; }
  on_display a xdotool windowfocus --sync "$wid"
  on_display a xdotool key --delay 50 Tab space
  for i in $(seq 100); do
    [[ $(field 3 "$(say a "")") == "Stai condividendo"* ]] && break
    sleep 0.1
  done
}
