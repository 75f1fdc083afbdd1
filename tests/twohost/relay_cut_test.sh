#!/usr/bin/env bash
# A protocol-2 session through a relay that ends each pair after 3 seconds (its --max-session,
# as an older relay's 960 s would an extended session): both computers find each other again
# through the relay within a moment, and the session goes on answering requests.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
twohost_deadline 60
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
ip netns exec "$(ns r)" "$RELAY" --listen "$RELAY_ENDPOINT" --max-session 3s 2>> "$TH_DIR/relay.log" &
TH_PIDS+=($!)
sleep 0.3
start_core a
start_core b

relay_text="Relay principale · sessione cifrata di 15 minuti"
system=$(. /etc/os-release; printf '%s %s' "$NAME" "$VERSION_ID")

offer=$(field 2 "$(say a "peer CODE")")
say b "peer JOIN ${offer%% QVR-*}" > /dev/null
check "in session" "$relay_text" "$(wait_status b "$relay_text")"
wait_status a "$relay_text" > /dev/null

# Ten seconds of statuses on both sides, a tenth of a second apart: three cuts of the relay. A side
# may tell of the lost connection while it meets the other again, never for a second or more.
reconnecting="Connessione persa · riconnessione… "
other="" longest=0
declare -A run=([a]=0 [b]=0)
end=$((SECONDS + 10))
while [ $SECONDS -lt $end ]; do
  for h in a b; do
    text=$(field 3 "$(say $h "")")
    if [[ $text == "$reconnecting"* ]]; then
      run[$h]=$((run[$h] + 1))
      [ "${run[$h]}" -gt "$longest" ] && longest=${run[$h]}
    else
      run[$h]=0
      [ "$text" = "$relay_text" ] || other="$other$h: $text; "
    fi
  done
  sleep 0.1
done
check "the relay ended pairs meanwhile" 1 "$(( $(grep -c 'reason=max-session' "$TH_DIR/relay.log") >= 2 ))"
check "no side was told of anything but the session and a moment's reconnection" "" "$other"
check "each reconnection lasted under a second" 1 "$(( longest < 10 ))"
say b "peer CHECK" > /dev/null
check "the session still answers" "READY $system" "$(wait_status b "READY $system" 15)"

twohost_finish
