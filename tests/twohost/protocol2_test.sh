#!/usr/bin/env bash
# Protocol 2 between two computers through the real relay: a short code read out and typed in,
# a wrong code that spends the offer, a mistyped and a replayed code, an invite that names its
# relay by host name and reaches it although the technician's own relay setting is unusable, a
# direct invite broken over several pieces, and the customer's real system in the link check.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
RELAY_NAME=relay-1.quorvane.test
cleanup_names() { for h in a b; do rm -rf "/etc/netns/$(ns "$h")"; done; }
trap 'cleanup_names; twohost_cleanup' EXIT
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
# ip netns exec lays /etc/netns/NAME/hosts over /etc/hosts for the programs it starts.
for h in a b; do
  mkdir -p "/etc/netns/$(ns "$h")"
  printf '127.0.0.1 localhost\n%s %s\n' "${TH_ADDR[r]}" "$RELAY_NAME" > "/etc/netns/$(ns "$h")/hosts"
done
start_relay
# The customer names the relay by its host name; the technician's own setting points nowhere.
start_core a QUORVANE_RELAY=$RELAY_NAME:39390
start_core b QUORVANE_RELAY=${TH_ADDR[r]}:39390

relay_text="Relay principale · sessione cifrata di 15 minuti"
direct_text="Diretto · sessione cifrata di 15 minuti"
failed_text="Invito scaduto, errato o indirizzo non raggiungibile"
wrong_text="Codice errato · crea un nuovo invito"
system=$(. /etc/os-release; printf '%s %s' "$NAME" "$VERSION_ID")

# damm DIGITS: the check digit that makes DIGITS a valid code.
damm() {
  python3 -c '
import sys
t=[[0,3,1,7,5,9,8,6,4,2],[7,0,9,2,1,5,4,8,6,3],[4,2,0,6,8,7,1,3,5,9],[1,7,5,0,9,8,3,4,2,6],
[6,1,2,3,0,4,5,9,7,8],[3,6,7,4,2,0,9,5,8,1],[5,8,6,9,7,2,0,1,3,4],[8,9,4,5,3,6,2,0,1,7],
[9,4,3,8,6,1,7,2,0,5],[2,5,8,1,4,3,6,7,9,0]]
i=0
for c in sys.argv[1]: i=t[i][int(c)]
print(i)' "$1"
}

# A short code, typed in with hyphens.
offer=$(field 2 "$(say a "peer CODE")")
code=${offer%% QVR-*}
long=${offer#* QVR-}
check "code offered in four groups" 1 "$([[ $code =~ ^[0-9]{4}\ [0-9]{3}\ [0-9]{3}\ [0-9]{3}$ ]] && echo 1)"
check "long form beside the code names the relay" "$RELAY_NAME:39390-" "${long:0:$((${#RELAY_NAME} + 7))}"
check "offer status" "Invito valido 3 minuti · condividilo solo con il tecnico" "$(field 3 "$(say a "")")"
check "a mistyped code is refused at once" "Controlla invito e sessione · INVALID" \
  "$(field 3 "$(say b "peer JOIN ${code:0:14}$(( (${code:14:1} + 1) % 10 ))${code:15}")")"
check "an over-long code is refused" "Controlla invito e sessione · INVALID" \
  "$(field 3 "$(say b "peer JOIN ${code// /   }")")"
check "the offer stands after both" "$offer" "$(field 2 "$(say a "")")"
say b "peer JOIN ${code// /-}" > /dev/null
check "customer in session (code)" "$relay_text" "$(wait_status a "$relay_text")"
check "technician in session (code)" "$relay_text" "$(wait_status b "$relay_text")"
say b "peer CHECK" > /dev/null
check "link check names the customer's system" "READY $system" "$(wait_status b "READY $system")"
check "stop on the technician" "Sessione terminata" "$(field 3 "$(say b "peer STOP")")"
check "customer sees the link closed" "Collegamento chiuso" "$(wait_status a "Collegamento chiuso" 20)"

# A wrong code spends the offer; the right one then finds nobody.
offer=$(field 2 "$(say a "peer CODE")")
code=${offer%% QVR-*}
digits=${code// /}
secret=$(( (10#${digits:4:8} + 1) % 100000000 ))
wrong=$(printf '%s%08d' "${digits:0:4}" "$secret")
wrong=$wrong$(damm "$wrong")
say b "peer JOIN $wrong" > /dev/null
check "the customer is told the code was wrong" "$wrong_text" "$(wait_status a "$wrong_text")"
check "the wrong code fails on the technician" "$failed_text" "$(wait_status b "$failed_text")"
check "nothing offered any more" "" "$(field 2 "$(say a "")")"
start=$SECONDS
say b "peer JOIN $code" > /dev/null
check "the spent code finds nobody" "$failed_text" "$(wait_status b "$failed_text" 5)"
check "within a few seconds" 1 "$(( SECONDS - start <= 3 ))"

# A relay invite naming its relay by name; the technician's setting is unusable, and the
# invite arrives broken over three pieces.
stop_core b
start_core b QUORVANE_RELAY=127.0.0.1:1
invite=$(field 2 "$(say a "peer INVITE2")")
check "relay invite names its relay" "QVR-$RELAY_NAME:39390-" "${invite:0:$((${#RELAY_NAME} + 11))}"
say b "peer JOIN ${invite:0:30}  ${invite:30:40} ${invite:70}" > /dev/null
check "customer in session (named relay)" "$relay_text" "$(wait_status a "$relay_text")"
check "technician in session (named relay)" "$relay_text" "$(wait_status b "$relay_text")"
check "stop on the customer" "Sessione terminata" "$(field 3 "$(say a "peer STOP")")"
check "technician sees the link closed" "Collegamento chiuso" "$(wait_status b "Collegamento chiuso" 20)"

# The direct form of protocol 2.
invite=$(field 2 "$(say a "peer DIRECT2")")
check "direct invite names the customer" "QVD-${TH_ADDR[a]}:" "${invite:0:$((5 + ${#TH_ADDR[a]}))}"
say b "peer JOIN $invite" > /dev/null
check "customer in session (direct)" "$direct_text" "$(wait_status a "$direct_text")"
check "technician in session (direct)" "$direct_text" "$(wait_status b "$direct_text")"
say b "peer CHECK" > /dev/null
check "link check names the customer's system (direct)" "READY $system" "$(wait_status b "READY $system")"
check "stop on the technician (direct)" "Sessione terminata" "$(field 3 "$(say b "peer STOP")")"
wait_status a "Collegamento chiuso" 20 > /dev/null

# Both computers on IPv6 alone: the direct invite names the customer's IPv6 address.
for h in a b; do
  in_ns "$h" ip route del default
  in_ns "$h" ip addr flush dev "v$h$TH_ID"
done
in_ns a ip -6 addr add fd00:39::1/64 dev "va$TH_ID" nodad
in_ns b ip -6 addr add fd00:39::2/64 dev "vb$TH_ID" nodad
for h in a b; do in_ns "$h" ip -6 route add default dev "v$h$TH_ID"; done
invite=$(field 2 "$(say a "peer DIRECT2")")
check "direct invite names the customer's IPv6 address" "QVD-[fd00:39::1]:" "${invite:0:17}"
say b "peer JOIN $invite" > /dev/null
check "customer in session (IPv6)" "$direct_text" "$(wait_status a "$direct_text")"
check "technician in session (IPv6)" "$direct_text" "$(wait_status b "$direct_text")"

twohost_finish
