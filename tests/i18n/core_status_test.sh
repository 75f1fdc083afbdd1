#!/usr/bin/env bash
# QVCore's status line in English, in Italian and under C: the texts follow the locale, everything
# a front-end parses (the bridge fields, the invite field, the state words, the result word after
# the check prefix) stays byte for byte; the MCP server answers alike in every locale, also when
# the session program it asks runs in English. Runs on a loopback of its own (fixed ports).
set -euo pipefail
build=$1
core=$build/Quorvane.app/Contents/MacOS/QVCore
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# status ENV...: the status lines of a refresh and of a join refused, in that environment (with
# its own HOME), the PIN left out (it is new each start).
status() {
  local home
  home=$(mktemp -d "$work/home.XXXX")
  printf '\npeer JOIN QV1-nonsense\n' |
    env -i HOME="$home" PATH=/usr/bin:/bin "$@" "$core" --status-codes | cut -d' ' -f2-
}

english=$(status LC_ALL=en_US.UTF-8)
[ "$(wc -l <<<"$english")" = 2 ] || fail "two status lines expected: $english"
c_locale=$(status LC_ALL=C)
for env in "LC_ALL=C" "LC_ALL=it_IT.UTF-8" "LANG=it_IT.UTF-8" "LANGUAGE=en LC_ALL=C"; do
  # shellcheck disable=SC2086
  [ "$(status $env)" = "$c_locale" ] || fail "$env: $(status $env)"
done
for env in "LANG=en_US.UTF-8" "LANGUAGE=en LANG=it_IT.UTF-8"; do
  # shellcheck disable=SC2086
  [ "$(status $env)" = "$english" ] || fail "$env: $(status $env)"
done

expect() { # LINES N TEXT
  local got
  got=$(sed -n "$2p" <<<"$1" | cut -f3)
  [ "$got" = "$3" ] || fail "line $2: '$got', expected '$3'"
}
expect "$c_locale" 1 "Pronto · crea o incolla un invito"
expect "$c_locale" 2 "Controlla invito e sessione · INVALID"
expect "$english" 1 "Ready · create or paste an invite"
expect "$english" 2 "Check invite and session · INVALID"
# Apart from the text, the lines are the same.
[ "$(cut -f1,2,4- <<<"$english")" = "$(cut -f1,2,4- <<<"$c_locale")" ] ||
  fail "fields other than the text differ: $english / $c_locale"

# The MCP server: its tools and answers with no session program, then with one running in each
# locale (the answers it relays come from there).
mcp_lines='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}
{"jsonrpc":"2.0","id":2,"method":"tools/list"}
{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"peer_result","arguments":{}}}
{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"peer_check","arguments":{}}}'
mcp() { # HOME ENV...
  local home=$1
  shift
  env -i HOME="$home" PATH=/usr/bin:/bin "$@" "$core" --peer-mcp <<<"$mcp_lines"
}
alone=$(mkdir -p "$work/alone" && mcp "$work/alone" LC_ALL=C)
grep -q 'Apri Quorvane sul computer locale.' <<<"$alone" || fail "MCP without a session: $alone"
[ "$(mcp "$work/alone" LC_ALL=en_US.UTF-8)" = "$alone" ] || fail "MCP differs in English"

# with_core LOCALE: the MCP answers while a session program runs in LOCALE.
with_core() {
  local home=$work/with-$1
  mkdir -p "$home"
  mkfifo "$home/in"
  env -i HOME="$home" PATH=/usr/bin:/bin LC_ALL="$1" "$core" <"$home/in" >/dev/null &
  local pid=$!
  pids+=("$pid")
  exec 9>"$home/in"
  for _ in $(seq 100); do
    [ -e "$home/.local/state/quorvane/local-v1.session" ] && break
    sleep 0.05
  done
  [ -e "$home/.local/state/quorvane/local-v1.session" ] || fail "no session file from QVCore in $1"
  mcp "$home" LC_ALL="$1"
  exec 9>&-
  wait "$pid" || true
}
with_c=$(with_core C)
with_english=$(with_core en_US.UTF-8)
grep -q '"id":4' <<<"$with_c" || fail "no answer to peer_check: $with_c"
[ "$with_english" = "$with_c" ] || fail "MCP answers differ with QVCore in English: $with_english / $with_c"
echo "QVCore: texts in the locale's language, words and MCP answers the same in every locale"
