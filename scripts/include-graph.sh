#!/usr/bin/env bash
# The include graph of the product's modules, read from the `#include "…"` lines of the tracked
# C++ files (tests and benchmarks excluded). It must point one way: common at the bottom, channel,
# files and input above it, then screen and the clipboard (which uses input's X connection), then
# peer, then bridge and mcp, then main, then the desktop app (app, which reads the core's texts
# and uses its local control client); the helper programs
# (support, QVScreen, consent, relay) reach common only, and nothing reaches into them.
# Prints the module graph; exits 1 and names every include that breaks the order.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A layer=(
    [common]=0
    [channel]=1 [files]=1 [input]=1
    [screen]=2 [clipboard]=2
    [peer]=3
    [bridge]=4 [mcp]=4
    [main]=5
    [app]=6
)
helpers=" support QVScreen consent relay "

module() {
    case "$1" in
        common/*) echo common ;;
        core/src/channel/*) echo channel ;;
        core/src/files/*) echo files ;;
        core/src/input/*) echo input ;;
        core/src/clipboard/*) echo clipboard ;;
        core/src/screen/* | core/src/screen_helper/*) echo screen ;;
        core/src/peer/*) echo peer ;;
        core/src/bridge/*) echo bridge ;;
        core/src/mcp/*) echo mcp ;;
        core/src/main/*) echo main ;;
        support/*) echo support ;;
        QVScreen/*) echo QVScreen ;;
        consent/*) echo consent ;;
        relay/*) echo relay ;;
        app/*) echo app ;;
        *) echo "?" ;;
    esac
}

# Whether module $1 may include module $2.
allowed() {
    local from=$1 to=$2
    [[ $from == "$to" ]] && return 0
    [[ $from == "?" || $to == "?" ]] && return 1
    [[ $helpers == *" $to "* ]] && return 1
    if [[ $helpers == *" $from "* ]]; then
        [[ $to == common ]]
        return
    fi
    ((${layer[$to]} < ${layer[$from]}))
}

declare -A edges=()
bad=0
while IFS= read -r file; do
    from=$(module "$file")
    while IFS=: read -r line target; do
        to=$(module "$target")
        if ! allowed "$from" "$to"; then
            echo "$file:$line: $from includes $to ($target)" >&2
            bad=1
        fi
        [[ $from == "$to" ]] || edges["$from -> $to"]=$((${edges["$from -> $to"]:-0} + 1))
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed 's/^\([0-9]*\):.*"\([^"]*\)".*/\1:\2/' || true)
done < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/\|^bench/')

for edge in "${!edges[@]}"; do echo "$edge (${edges[$edge]})"; done | sort
if ((bad)); then
    echo "include graph: the includes above point the wrong way" >&2
    exit 1
fi
echo "include graph: one way"
