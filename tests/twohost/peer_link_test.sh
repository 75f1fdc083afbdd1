#!/usr/bin/env bash
# Two computers for real, through the relay and directly: invite, join, link check, busy invite,
# stop on either side, a wrong key.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
start_relay
start_core a
start_core b

relay_text="Relay principale · sessione cifrata di 15 minuti"
direct_text="Diretto · sessione cifrata di 15 minuti"

# Relay route.
line=$(say a "peer INVITE")
invite=$(field 2 "$line")
check "relay invite offered" "QV2-" "${invite:0:4}"
check "offer status" "Invito valido 3 minuti · condividilo solo con il tecnico" "$(field 3 "$line")"
check "second INVITE is busy" "Controlla invito e sessione · BUSY" "$(field 3 "$(say a "peer INVITE")")"
check "first invite still offered" "$invite" "$(field 2 "$(say a "")")"
check "joiner connecting" "Connessione in corso…" "$(field 3 "$(say b "peer JOIN  $invite ")")"
check "customer in session (relay)" "$relay_text" "$(wait_status a "$relay_text")"
check "technician in session (relay)" "$relay_text" "$(wait_status b "$relay_text")"
check "invite gone once the session runs" "" "$(field 2 "$(say a "")")"
say b "peer CHECK" > /dev/null
check "link check result" "READY macOS 1.0" "$(wait_status b "READY macOS 1.0")"
check "the local control refuses request words" "" "$(pair_local b CHECK)"
check "stop through the local control" "CLOSED" "$(pair_local a STOP)"
check "customer status after stop" "Sessione terminata" "$(wait_status a "Sessione terminata")"
check "technician sees the link closed" "Collegamento chiuso" "$(wait_status b "Collegamento chiuso" 20)"

# Direct route, with a wrong key first: the host keeps listening for the right one.
line=$(say a "peer DIRECT")
invite=$(field 2 "$line")
check "direct invite names the customer" "QV1-${TH_ADDR[a]}:" "${invite:0:$((5 + ${#TH_ADDR[a]}))}"
last=${invite: -1}
wrong=${invite:0:${#invite}-1}$([ "$last" = 0 ] && echo 1 || echo 0)
say b "peer JOIN $wrong" > /dev/null
check "wrong key fails on the joiner" "Invito scaduto, errato o indirizzo non raggiungibile" \
  "$(wait_status b "Invito scaduto, errato o indirizzo non raggiungibile")"
check "host still offers its invite" "$invite" "$(field 2 "$(say a "")")"
check "right key joins" "CONNECTING" "$(pair_local b "JOIN $invite")"
check "customer in session (direct)" "$direct_text" "$(wait_status a "$direct_text")"
check "technician in session (direct)" "$direct_text" "$(wait_status b "$direct_text")"
check "stop on the technician" "Sessione terminata" "$(field 3 "$(say b "peer STOP")")"
check "customer sees the link closed" "Collegamento chiuso" "$(wait_status a "Collegamento chiuso" 20)"

twohost_finish
