#!/usr/bin/env bash
# Protocol-2 sessions that survive the network, between two computers through the real relay and
# directly: the technician's link cut for 5 and 20 seconds (nftables drops everything in its
# namespace), for 20 seconds while the relay restarts, the technician's address changes and a
# third computer tries the invite, a request asked during an outage answered after it, the
# status while reconnecting, the direct route after 90 seconds away, and a cut longer than the
# two minutes the session waits, which ends it with the sentence about the network on both sides.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
twohost_deadline 520
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
start_relay
start_core a
start_core b

relay_text="Relay principale · sessione cifrata di 15 minuti"
direct_text="Diretto · sessione cifrata di 15 minuti"
system=$(. /etc/os-release; printf '%s %s' "$NAME" "$VERSION_ID")


# wait_prefix HOST PREFIX SECONDS: refreshes until the status begins with PREFIX; prints it.
wait_prefix() {
  local h=$1 prefix=$2 secs=$3 text deadline=$((SECONDS + $3))
  while :; do
    text=$(field 3 "$(say "$h" "")")
    [[ $text == "$prefix"* ]] && { printf '%s\n' "$text"; return 0; }
    [ $SECONDS -ge "$deadline" ] && { printf '%s\n' "$text"; return 1; }
    sleep 0.2
  done
}

offer=$(field 2 "$(say a "peer CODE")")
say b "peer JOIN ${offer%% QVR-*}" > /dev/null
check "in session (code)" "$relay_text" "$(wait_status b "$relay_text")"
wait_status a "$relay_text" > /dev/null

# 5 seconds: too short to notice, the session goes on.
link_down b; sleep 5; link_up b
say b "peer CHECK" > /dev/null
check "link check after 5 s away" "READY $system" "$(wait_status b "READY $system" 15)"

# 20 seconds, with a request asked while the link is away.
link_down b
reconnecting="Connessione persa · riconnessione… "
check "the technician is told" 1 "$(wait_prefix b "$reconnecting" 12 > /dev/null && echo 1)"
check "the customer is told" 1 "$(wait_prefix a "$reconnecting" 12 > /dev/null && echo 1)"
say b "peer CHECK" > /dev/null  # asked while the link is away: answered once it is back
sleep 8
link_up b
start=$SECONDS
check "the request asked meanwhile is answered" "READY $system" "$(wait_status b "READY $system" 20)"
check "back in session (customer)" "$relay_text" "$(wait_status a "$relay_text" 20)"
check "resumed within seconds" 1 "$(( SECONDS - start <= 8 ))"
check "a stop ends the session on both sides at once" "Sessione terminata" "$(field 3 "$(say b "peer STOP")")"
check "the customer is told the link closed" "Collegamento chiuso" "$(wait_status a "Collegamento chiuso" 3)"

# 20 seconds in which the relay restarts and the technician's address changes.
offer=$(field 2 "$(say a "peer INVITE2")")
check "a new offer once the session ended" "QVR-" "${offer:0:4}"
say b "peer JOIN $offer" > /dev/null
wait_status b "$relay_text" > /dev/null
wait_status a "$relay_text" > /dev/null
link_down b
wait_prefix b "$reconnecting" 12 > /dev/null
relay_pid=${TH_PIDS[0]}
kill "$relay_pid"; wait "$relay_pid" 2>/dev/null
start_relay
# A third computer that saw the invite cannot step in while the technician is away.
start_core r
say r "peer JOIN $offer" > /dev/null
check "a third party with the invite finds nobody" "Invito scaduto, errato o indirizzo non raggiungibile" \
  "$(wait_status r "Invito scaduto, errato o indirizzo non raggiungibile" 10)"
in_ns b ip addr flush dev "vb$TH_ID"
in_ns b ip addr add "$TH_NET.9/24" dev "vb$TH_ID"
in_ns b ip route add default dev "vb$TH_ID"
sleep 4
link_up b
check "resumed through the new relay from the new address" "$relay_text" "$(wait_status b "$relay_text" 20)"
say b "peer CHECK" > /dev/null
check "link check after the move" "READY $system" "$(wait_status b "READY $system" 15)"
say b "peer STOP" > /dev/null
wait_status a "Collegamento chiuso" 3 > /dev/null

# The direct route, away for 90 seconds.
invite=$(field 2 "$(say a "peer DIRECT2")")
say b "peer JOIN $invite" > /dev/null
wait_status b "$direct_text" > /dev/null
link_down b
wait_prefix b "$reconnecting" 12 > /dev/null
sleep 84
check "still reconnecting after 90 s" 1 "$(wait_prefix a "$reconnecting" 2 > /dev/null && echo 1)"
link_up b
check "resumed on the direct route" "$direct_text" "$(wait_status b "$direct_text" 20)"
say b "peer CHECK" > /dev/null
check "link check on the direct route" "READY $system" "$(wait_status b "READY $system" 15)"

# Longer than the session waits.
link_down b
check "the technician gives up after two minutes" \
  "Rete assente da 2 minuti · sessione chiusa: controlla la connessione e chiedi un nuovo invito" \
  "$(wait_prefix b "Rete assente" 140)"
link_up b
check "so does the customer" \
  "Rete assente da 2 minuti · sessione chiusa: controlla la connessione e crea un nuovo invito" \
  "$(wait_prefix a "Rete assente" 15)"
invite=$(field 2 "$(say a "peer DIRECT2")")
check "the customer can invite again" "QVD-" "${invite:0:4}"

twohost_finish
