#!/usr/bin/env bash
# The README's recipe for two computers on one machine, run as it stands: its shell block is
# taken from README.md, with names of the test's own (namespaces, links, HOMEs) and `make run`
# replaced by what that target runs once the build is there (scripts/run.sh with the build
# folder). The customer invites, the technician joins through the relay that the customer's
# run started, the MCP client configured as the README shows answers on the technician's side,
# both front-ends quit, and the README's last line removes the namespaces. `make run` itself is
# checked for what it runs, in order (it would build into the source tree's own build folder).
#   readme_test.sh BUILD_DIR SOURCE_DIR
BUILD=$1
SRC=$2
QV_BUILD=$BUILD
. "$(dirname "$0")/../twohost/harness.sh"
HERE=$(cd "$(dirname "$0")" && pwd)

C=qvc$TH_ID
T=qvt$TH_ID
readme_cleanup() {
  ip netns del "$C" 2>/dev/null
  ip netns del "$T" 2>/dev/null
  ip link del "vc$TH_ID" 2>/dev/null
  twohost_cleanup
}
trap readme_cleanup EXIT
twohost_deadline 80

# What `make run` runs, in order: the missing packages, the build, then the run of the recipe.
check "make run installs what is missing, builds, then runs" \
  "scripts/deps.sh|cmake -S . -B $BUILD|cmake --build $BUILD|scripts/run.sh $BUILD" \
  "$(make -s -n -C "$SRC" run BUILD="$BUILD" 2>&1 | grep -oE '^(scripts/deps.sh|cmake -S \. -B [^ ]+|cmake --build [^ ]+|scripts/run.sh [^ ]+)' | paste -sd'|')"

# The block, with the test's names.
block=$(awk '/<!-- two computers on one machine -->/ { on = 1; next }
             on && /^```sh/ { inside = 1; next }
             inside && /^```/ { exit }
             inside { print }' "$SRC/README.md")
check "README holds the recipe" "yes" "$([ -n "$block" ] && echo yes)"
block=$(printf '%s\n' "$block" | sed -e "s/qv-customer/$C/g" -e "s/qv-technician/$T/g" \
  -e "s/qv-c\b/vc$TH_ID/g" -e "s/qv-t\b/vt$TH_ID/g" \
  -e "s|/tmp/$C|$TH_DIR/c/home|g" -e "s|/tmp/$T|$TH_DIR/t/home|g" \
  -e "s|make run|bash $SRC/scripts/run.sh $BUILD|g")

# front HOST COMMAND: one terminal of the recipe, its input and output through files.
front() {
  local h=$1 cmd=$2
  mkdir -p "$TH_DIR/$h"
  mkfifo "$TH_DIR/$h/in"
  : > "$TH_DIR/$h/out"
  # Terminals without a display: the recipe's run is the terminal loop.
  (th_close_fds; exec env -u DISPLAY -u WAYLAND_DISPLAY bash -c "$cmd") < "$TH_DIR/$h/in" > "$TH_DIR/$h/out" 2> "$TH_DIR/$h/err" &
  TH_PIDS+=($!)
  TH_CORE[$h]=$!
  eval "exec {fd_$h}> \"$TH_DIR/$h/in\""
}

terminal=0
afterwards=
while IFS= read -r line; do
  case $line in
    "# terminal 1"*) terminal=c; continue ;;
    "# terminal 2"*) terminal=t; continue ;;
    "# afterwards"*) terminal=after; continue ;;
    "#"* | "") continue ;;
  esac
  case $terminal in
    0) check "setup: ${line:0:60}" "0" "$(bash -c "$line" 2>&1; echo $?)" ;;
    c | t) front "$terminal" "$line" ;;
    after) afterwards+=$line$'\n' ;;
  esac
done <<< "$block"

# The relay address of the recipe, as the customer's terminal sets it.
relay=$(printf '%s\n' "$block" | grep -o 'QUORVANE_RELAY=[0-9.:]*' | head -n1 | cut -d= -f2)
sleep 0.5
line=$(say c "peer INVITE")
invite=$(field 2 "$line")
check "customer offers a relay invite" "QV2-" "${invite:0:4}"
say t "" > /dev/null
check "technician joins" "Connessione in corso…" "$(field 3 "$(say t "peer JOIN $invite")")"
text="Relay principale · sessione cifrata di 15 minuti"
check "customer in session" "$text" "$(wait_status c "$text")"
check "technician in session" "$text" "$(wait_status t "$text")"
check "the relay runs in the customer's namespace on $relay" "yes" \
  "$(ip netns exec "$C" ss -Hltn "sport = :${relay##*:}" | grep -q "${relay%:*}:" && echo yes)"
check "no relay in the technician's namespace" "" "$(ip netns exec "$T" ss -Hltn 'sport = :39390')"

# The MCP client configuration of the README, with this build's QVCore.
awk '/^```json/ { on = 1; next } on && /^```/ { exit } on { print }' "$SRC/README.md" |
  sed "s|/path/to/build|$BUILD|" > "$TH_DIR/mcp.json"
QV_MCP_CONFIG=$TH_DIR/mcp.json QV_NS=$T QV_HOME=$TH_DIR/t/home QV_EXPECT_RESULT=CONNECTED \
  timeout 60 node "$HERE/mcp_flow.mjs" result
[ $? = 0 ] || { echo "the README's MCP configuration did not answer"; TH_FAILED=$((TH_FAILED + 1)); }

# Both terminals quit; each run ends with status 0 and stops its relay.
stop_core c
check "customer's run ends with its front-end" "0" "$TH_EXIT"
stop_core t
check "technician's run ends with its front-end" "0" "$TH_EXIT"
check "nothing left running in the namespaces" "" "$(ip netns pids "$C"; ip netns pids "$T")"
check "relay log written in the customer's state folder" "yes" \
  "$(grep -q 'listening on' "$TH_DIR/c/home/.local/state/quorvane/qv-relay.log" && echo yes)"
check "afterwards: namespaces removed" "0" "$(bash -c "$afterwards" 2>&1; echo $?)"
check "no namespace of the recipe left" "" "$(ip netns list | grep -E "^($C|$T)\b")"
if [ "$TH_FAILED" -gt 0 ]; then
  for h in c t; do echo "--- $h"; cat "$TH_DIR/$h/out" "$TH_DIR/$h/err" 2>/dev/null; done
fi
twohost_finish
