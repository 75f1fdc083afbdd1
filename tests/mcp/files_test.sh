#!/usr/bin/env bash
# The MCP server of the technician's computer and its file tools, with two computers and the real
# relay: in a session of the first protocol it answers byte for byte as before and never offers
# them; a protocol-2 session adds them with a list_changed notification, a file goes through them
# byte for byte, paths that are no readable regular file are refused, a cancel is told; when the
# session ends they go again.
QV_BUILD=$1
. "$(dirname "$0")/../twohost/harness.sh"
FIXTURE=$(dirname "$0")/protocol1_answers.jsonl
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
twohost_deadline 150
start_relay
CORE=$(consent_bundle a) start_core a
start_core b
relay_text="Relay principale · sessione cifrata di 15 minuti"

# The MCP server beside the technician's QVCore, its input a fifo, its output a file.
mkfifo "$TH_DIR/mcp.in"
: > "$TH_DIR/mcp.out"
(th_close_fds; exec ip netns exec "$(ns b)" env HOME="$TH_DIR/b/home" "$CORE" --peer-mcp) \
  < "$TH_DIR/mcp.in" > "$TH_DIR/mcp.out" 2> "$TH_DIR/mcp.err" &
MCP_PID=$!
TH_PIDS+=($MCP_PID)
exec {fd_mcp}> "$TH_DIR/mcp.in"

send() { printf '%s\n' "$1" >&"$fd_mcp"; }
# reply ID: the server's answer to the request ID (up to 20 s).
reply() {
  local line
  for _ in $(seq 400); do
    line=$(grep -m1 -F "{\"jsonrpc\":\"2.0\",\"id\":$1," "$TH_DIR/mcp.out") && { printf '%s\n' "$line"; return 0; }
    sleep 0.05
  done
  echo "<no reply to $1>"
  return 1
}
# call NAME ARGUMENTS and list: a tool call and "tools/list", their answer in R (not run in a
# subshell, which would lose the request number).
ID=10
call() {
  ID=$((ID + 1))
  send "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}"
  R=$(reply $ID)
}
list() {
  ID=$((ID + 1))
  send "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"method\":\"tools/list\"}"
  R=$(reply $ID)
}
# The answers the last call should have given.
result() { printf '{"jsonrpc":"2.0","id":%s,"result":{"isError":%s,"content":[{"type":"text","text":"%s"}]}}\n' "$ID" "$1" "$2"; }
refused() { printf '{"jsonrpc":"2.0","id":%s,"error":{"code":-32602,"message":"%s"}}\n' "$ID" "$1"; }
first_list() { sed -n 2p "$FIXTURE" | sed "s/\"id\":1,/\"id\":$ID,/"; }
changes() { grep -c 'notifications/tools/list_changed' "$TH_DIR/mcp.out"; }
# until_changes N: waits (up to 10 s) for the Nth list_changed notification.
until_changes() {
  for _ in $(seq 100); do
    [ "$(changes)" -ge "$1" ] && break
    sleep 0.1
  done
  changes
}
# status_until PREFIX: calls peer_file_status until its text begins with PREFIX (up to 30 s).
status_until() {
  for _ in $(seq 150); do
    call peer_file_status '{}'
    [[ $R == *"\"text\":\"$1"* ]] && break
    sleep 0.2
  done
}

send '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}'
send '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
check "initialize as in the first protocol" "$(sed -n 1p "$FIXTURE")" "$(reply 0)"
check "the first protocol's tools" "$(sed -n 2p "$FIXTURE")" "$(reply 1)"

# A session of the first protocol (a QV2- relay invite): the same tools, no notification.
invite=$(field 2 "$(say a "peer INVITE")")
check "a first-protocol invite" "QV2-" "${invite:0:4}"
say b "peer JOIN $invite" > /dev/null
check "first-protocol session" "$relay_text" "$(wait_status b "$relay_text")"
sleep 2.5
list
check "tools unchanged in the first protocol" "$(first_list)" "$R"
check "no list_changed in the first protocol" 0 "$(changes)"
call peer_send_file "{\"path\":\"/etc/hostname\"}"
check "no file tool in the first protocol" \
  "$(refused "Richiesta MCP non supportata")" "$R"
say b "peer STOP" > /dev/null
wait_status a "Collegamento chiuso" 20 > /dev/null

# A protocol-2 session: the file tools come, announced.
offer=$(field 2 "$(say a "peer INVITE2")")
say b "peer JOIN $offer" > /dev/null
check "protocol-2 session" "$relay_text" "$(wait_status b "$relay_text")"
check "list_changed once the session carries files" 1 "$(until_changes 1)"
list
listed=$R
first=$(first_list)
check "the first tools stay first, byte for byte" "${first%]\}\}}" "${listed:0:$((${#first} - 3))}"
check "the file tools follow" "peer_send_file peer_file_status peer_cancel_files" \
  "$(printf '%s' "${listed:$((${#first} - 3))}" | grep -o '"name":"[a-z_]*"' | cut -d'"' -f4 | tr '\n' ' ' | sed 's/ $//')"

# A file through the tools, byte for byte.
head -c 3M /dev/urandom > "$TH_DIR/b/report.bin"
echo yes > "$TH_DIR/a/answer"
call peer_send_file "{\"path\":\"$TH_DIR/b/report.bin\"}"
check "offered" "$(result false PENDING)" "$R"
status_until SAVED
check "saved on the other computer" "$(result false "SAVED OUT 3145728 3145728 - report.bin")" "$R"
check "byte for byte" same "$(cmp -s "$TH_DIR/b/report.bin" "$TH_DIR/a/home/Downloads/report.bin" && echo same)"

# Paths that name no readable regular file are refused before anything travels.
mkfifo "$TH_DIR/b/pipe"
while IFS='|' read -r path text; do
  call peer_send_file "{\"path\":\"$path\"}"
  check "refused: $path" "$(result true "$text")" "$R"
done <<LIST
report.bin|Percorso non assoluto · indica il percorso completo del file, da /
$TH_DIR/b|È una cartella · indica un solo file
$TH_DIR/b/missing.bin|File non trovato · controlla il percorso
$TH_DIR/b/pipe|Non è un file normale · si inviano solo file normali
LIST
check "only one question was asked" 1 "$(wc -l < "$TH_DIR/a/asked")"

# A file whose offer waits for the other user, cancelled through the tools.
echo wait > "$TH_DIR/a/answer"
head -c 1M /dev/urandom > "$TH_DIR/b/late.bin"
call peer_send_file "{\"path\":\"$TH_DIR/b/late.bin\"}"
status_until OFFERED
check "waiting for the answer" "$(result false "OFFERED OUT 0 1048576 - late.bin")" "$R"
call peer_cancel_files '{}'
check "cancelled" "$(result false CLOSED)" "$R"
status_until CANCELLED
check "the cancel is told" "$(result true "CANCELLED OUT 0 1048576 BY_USER late.bin")" "$R"
check "nothing of it kept" "report.bin" "$(ls -A "$TH_DIR/a/home/Downloads")"

# The session ends: the tools go, announced, and a call says why.
say b "peer STOP" > /dev/null
check "list_changed when the session ends" 2 "$(until_changes 2)"
call peer_file_status '{}'
check "no file tool without a session" \
  "$(refused "Invio di file non disponibile · nessuna sessione con l’altro computer")" "$R"
list
check "the first tools again" "$(first_list)" "$R"

exec {fd_mcp}>&-
for _ in $(seq 50); do kill -0 "$MCP_PID" 2>/dev/null || break; sleep 0.1; done
wait "$MCP_PID"
check "the server ends with its input" 0 "$?"
check "nothing on standard error" "" "$(cat "$TH_DIR/mcp.err")"
twohost_finish
