# Two computers (and a relay) on one machine: network namespaces joined by veth pairs to a bridge
# in a hub namespace, each computer with its own HOME and its own QVCore driven through a fifo as
# its front-end would drive it. Source this file; call twohost_setup first. Everything made here
# is removed by twohost_cleanup, which runs on exit.
set -uo pipefail

: "${QV_BUILD:?QV_BUILD must name the build folder}"
CORE=$QV_BUILD/Quorvane.app/Contents/MacOS/QVCore
RELAY=$QV_BUILD/bin/qv-relay
TH_ID=$(printf '%04x' $((RANDOM % 65536)))
TH_DIR=$(mktemp -d /tmp/qv-twohost.XXXXXX)
TH_NET=10.$((100 + RANDOM % 100)).$((RANDOM % 250))
TH_PIDS=()
TH_FAILED=0
declare -A TH_DISPLAY=() TH_CORE=()
TH_XVFB=()
TH_WATCHDOG=
declare -A TH_ADDR=([a]=$TH_NET.1 [b]=$TH_NET.2 [r]=$TH_NET.3)
RELAY_ENDPOINT=$TH_NET.3:39390

ns() { echo "qv$1$TH_ID"; }
in_ns() { local host=$1; shift; ip netns exec "$(ns "$host")" "$@"; }

# Front-ends close their standard input first, so each QVCore ends as it would for its user
# (removing its session file and ending its helpers); whatever still runs is then killed by PID:
# the processes the harness started, then anything left inside the test's own namespaces.
twohost_cleanup() {
  local pid h fd i
  if [ -n "$TH_WATCHDOG" ]; then
    kill "$TH_WATCHDOG" 2>/dev/null; wait "$TH_WATCHDOG" 2>/dev/null; TH_WATCHDOG=
  fi
  for h in a b; do
    fd=fd_$h
    [ -n "${!fd:-}" ] && eval "exec ${!fd}>&-"
    eval "unset fd_$h"
  done
  for i in $(seq 20); do
    local running=0
    for pid in "${TH_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    [ "$running" = 0 ] && break
    sleep 0.1
  done
  for pid in "${TH_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${TH_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  for pid in "${TH_XVFB[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${TH_XVFB[@]}"; do wait "$pid" 2>/dev/null; done
  for h in a b r hub; do
    for pid in $(ip netns pids "$(ns "$h")" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  done
  for h in a b r hub; do ip netns del "$(ns "$h")" 2>/dev/null; done
  TH_PIDS=()
  TH_XVFB=()
  rm -rf "$TH_DIR"
}
trap twohost_cleanup EXIT
# A signal ends the script through exit, so the clean-up runs as an ordinary EXIT trap (run
# straight from a fatal signal, its waits for children could hang).
trap 'exit 143' TERM
trap 'exit 130' INT

twohost_setup() {
  ip netns add "$(ns hub)" || return 1
  in_ns hub ip link add br0 type bridge
  in_ns hub ip link set br0 up
  for h in a b r; do
    ip netns add "$(ns "$h")"
    ip link add "v$h$TH_ID" type veth peer name "p$h$TH_ID"
    ip link set "v$h$TH_ID" netns "$(ns "$h")"
    ip link set "p$h$TH_ID" netns "$(ns hub)"
    in_ns hub ip link set "p$h$TH_ID" master br0 up
    in_ns "$h" ip addr add "${TH_ADDR[$h]}/24" dev "v$h$TH_ID"
    in_ns "$h" ip link set "v$h$TH_ID" up
    in_ns "$h" ip link set lo up
    in_ns "$h" ip route add default dev "v$h$TH_ID"
  done
}

# twohost_deadline SECONDS: ends the test script with SIGTERM after SECONDS, so that its clean-up
# still runs (the EXIT trap) before a test runner's own time-out kills it without one. The
# command the script was waiting for is ended first, by its PID.
twohost_deadline() {
  local secs=$1 me=$$
  (
    trap 'kill "$sp" 2>/dev/null; exit 0' TERM
    sleep "$secs" & sp=$!
    wait "$sp"
    echo "time limit of $secs seconds reached" >&2
    for pid in $(ps -o pid= --ppid "$me"); do
      [ "$pid" = "$BASHPID" ] || kill "$pid" 2>/dev/null
    done
    kill -TERM "$me"
  ) &
  TH_WATCHDOG=$!
}

# Starts qv-relay in the relay's namespace.
start_relay() {
  ip netns exec "$(ns r)" "$RELAY" --listen "$RELAY_ENDPOINT" 2>> "$TH_DIR/relay.log" &
  TH_PIDS+=($!)
  sleep 0.3
}

# th_close_fds: in a child about to run a program, closes the shell's own ends of the front-end
# fifos, so that every QVCore sees end of file as soon as its own front-end closes.
th_close_fds() {
  local v
  for v in ${!fd_*}; do
    [ -n "${!v:-}" ] && eval "exec ${!v}>&-"
  done
}

# start_display HOST [WIDTHxHEIGHT]: a private Xvfb for HOST, started inside HOST's namespace;
# start_core then gives its QVCore this DISPLAY, so the dialogs and windows of its helpers appear
# there. Clients reach it through its abstract socket, which belongs to the namespace: the socket
# file in /tmp/.X11-unix is shared by every namespace, and another Xvfb elsewhere that picks the
# same number may take it over.
start_display() {
  local h=$1 size=${2:-1600x1000} i
  mkdir -p "$TH_DIR/$h"
  : > "$TH_DIR/$h/display"
  ip netns exec "$(ns "$h")" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" \
    3> "$TH_DIR/$h/display" > /dev/null 2>&1 &
  TH_XVFB+=($!)
  for i in $(seq 100); do
    [ -s "$TH_DIR/$h/display" ] && break
    sleep 0.1
  done
  [ -s "$TH_DIR/$h/display" ] || return 1
  TH_DISPLAY[$h]=:$(head -n1 "$TH_DIR/$h/display")
}

# on_display HOST COMMAND…: runs COMMAND against HOST's display, inside HOST's namespace.
on_display() {
  local h=$1; shift
  ip netns exec "$(ns "$h")" env DISPLAY="${TH_DISPLAY[$h]}" timeout 20 "$@"
}

# start_core HOST [ENV=VALUE…]: QVCore in HOST's namespace with its own HOME (and its display,
# when start_display made one); front-end on a fifo.
start_core() {
  local h=$1; shift
  mkdir -p "$TH_DIR/$h/home"
  mkfifo "$TH_DIR/$h/in"
  : > "$TH_DIR/$h/out"
  # ip netns exec runs env, which runs QVCore in its place: $! is QVCore's own PID.
  (th_close_fds; exec ip netns exec "$(ns "$h")" env HOME="$TH_DIR/$h/home" QUORVANE_RELAY="$RELAY_ENDPOINT" \
    ${TH_DISPLAY[$h]:+DISPLAY=${TH_DISPLAY[$h]}} NO_AT_BRIDGE=1 LANG=C.UTF-8 "$@" "$CORE") < "$TH_DIR/$h/in" > "$TH_DIR/$h/out" 2> "$TH_DIR/$h/err" &
  TH_PIDS+=($!)
  TH_CORE[$h]=$!
  eval "exec {fd_$h}> \"$TH_DIR/$h/in\""
  say "$h" "" > /dev/null
}

# consent_bundle HOST: a test copy of QVCore with a consent dialog beside it that logs its question and
# answers what HOST's answer file says.
consent_bundle() {
  local top=$TH_DIR/$1/bundle/Contents helpers
  helpers=$top/Helpers/QVSupport.app/Contents/MacOS
  mkdir -p "$top/MacOS" "$helpers"
  cp "$CORE" "$top/MacOS/QVCore"
  printf '%s\n' "#!/bin/bash" "printf '%s|%s\n' \"\$1\" \"\$2\" >> $TH_DIR/$1/asked" \
    "answer=\$(cat $TH_DIR/$1/answer 2>/dev/null)" '[ "$answer" = wait ] && sleep 60' \
    'echo "${answer:-no}"' > "$helpers/QVConsent"
  chmod +x "$helpers/QVConsent"
  echo "$top/MacOS/QVCore"
}
# stop_core HOST: closes HOST's front-end, as a front-end that quits does, and waits up to five
# seconds for its QVCore to end; sets TH_EXIT to its exit status ("killed" if it had to be
# killed). Not to be run in a subshell, which could not close the shell's fifo end.
stop_core() {
  local h=$1 fd pid=${TH_CORE[$1]} i
  fd=fd_$h
  eval "exec ${!fd}>&-"
  eval "unset fd_$h"
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"; wait "$pid" 2>/dev/null; TH_EXIT=killed
  else
    wait "$pid"; TH_EXIT=$?
  fi
  rm -f "$TH_DIR/$h/in"
}

# say HOST LINE: writes one front-end line and prints the status line it gets.
say() {
  local h=$1 line=$2 fd count i
  fd=fd_$h
  count=$(wc -l < "$TH_DIR/$h/out")
  printf '%s\n' "$line" >&"${!fd}"
  for i in $(seq 200); do
    if [ "$(wc -l < "$TH_DIR/$h/out")" -gt "$count" ]; then
      sed -n "$((count + 1))p" "$TH_DIR/$h/out"
      return 0
    fi
    sleep 0.05
  done
  echo "<no status line>"
  return 1
}

# field N STATUS: the Nth tab-separated field of a status line.
field() { printf '%s' "$2" | cut -d$'\t' -f"$1"; }

# wait_status HOST TEXT [SECONDS]: refreshes until the third field is TEXT; prints the last one.
wait_status() {
  local h=$1 want=$2 secs=${3:-20} line deadline
  deadline=$((SECONDS + secs))
  while [ $SECONDS -lt "$deadline" ]; do
    line=$(say "$h" "")
    [ "$(field 3 "$line")" = "$want" ] && { printf '%s\n' "$(field 3 "$line")"; return 0; }
    sleep 0.2
  done
  printf '%s\n' "$(field 3 "$line")"
  return 1
}

# link_down HOST / link_up HOST: every packet in or out of HOST's namespace (but its loopback's)
# dropped with nftables, as a link that went away; then let through again.
link_down() {
  in_ns "$1" nft add table inet qvcut
  in_ns "$1" nft add chain inet qvcut in '{ type filter hook input priority -10; policy drop; }'
  in_ns "$1" nft add chain inet qvcut out '{ type filter hook output priority -10; policy drop; }'
  in_ns "$1" nft add rule inet qvcut in iif lo accept
  in_ns "$1" nft add rule inet qvcut out oif lo accept
}
link_up() { in_ns "$1" nft delete table inet qvcut; }

# pair_local HOST WORD: QVCore --pair-local in HOST's namespace and HOME.
pair_local() {
  printf '%s\n' "$2" | in_ns "$1" env HOME="$TH_DIR/$1/home" "$CORE" --pair-local
}

# check NAME EXPECTED ACTUAL: prints the outcome; a failure is counted and returns 1.
check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"; echo "  expected: $2"; echo "  actual:   $3"
    TH_FAILED=$((TH_FAILED + 1))
    return 1
  fi
}

twohost_finish() {
  if [ "$TH_FAILED" -gt 0 ]; then
    echo "--- relay log"; cat "$TH_DIR/relay.log" 2>/dev/null
    for h in a b; do echo "--- $h stderr"; cat "$TH_DIR/$h/err" 2>/dev/null; done
    echo "$TH_FAILED check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
