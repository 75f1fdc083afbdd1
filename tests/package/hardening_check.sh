#!/usr/bin/env bash
# Checks that each program given was built with the hardening Debian builds with
# (dpkg-buildflags, hardening=+all), reading the ELF file itself:
#   pie         a position-independent executable (type DYN with the PIE flag)
#   relro       a read-only relocation segment (GNU_RELRO)
#   bindnow     every symbol bound at start (BIND_NOW or NOW), which makes that segment fully read-only
#   stack       the stack protector: __stack_chk_fail is called
#   fortify     the fortified calls (__*_chk) in at least one of the programs. A program whose calls
#               all have sizes the compiler cannot know keeps the plain calls even when fortified,
#               so one program alone does not tell; with --compile-commands FILE (the build's
#               compile_commands.json) every source compiled must also have had -D_FORTIFY_SOURCE
#               and the stack protector.
# One line per program and property that fails; exit status 1 when any does.
#   hardening_check.sh [--compile-commands FILE] PROGRAM...
set -uo pipefail
status=0
fail() { echo "$1: $2"; status=1; }
commands=
if [ "${1:-}" = --compile-commands ]; then
  commands=$2
  shift 2
fi
fortified=
for prog in "$@"; do
  if ! head -c4 "$prog" 2>/dev/null | grep -q ELF; then
    fail "$prog" "not an ELF program"
    continue
  fi
  header=$(LC_ALL=C readelf -W -h "$prog")
  dynamic=$(LC_ALL=C readelf -W -d "$prog")
  segments=$(LC_ALL=C readelf -W -l "$prog")
  imports=$(LC_ALL=C readelf -W --dyn-syms "$prog" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  grep -Eq 'Type:[[:space:]]+DYN' <<< "$header" && grep -Eq 'FLAGS_1.*PIE' <<< "$dynamic" ||
    fail "$prog" "not a position-independent executable"
  grep -q GNU_RELRO <<< "$segments" || fail "$prog" "no read-only relocations (RELRO)"
  grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<< "$dynamic" || fail "$prog" "no BIND_NOW"
  grep -qx __stack_chk_fail <<< "$imports" || fail "$prog" "no stack protector"
  grep -Eqx '__[a-z0-9_]+_chk' <<< "$imports" && fortified=yes
done
[ -n "$fortified" ] || fail "every program" "no fortified call (__*_chk): not built with _FORTIFY_SOURCE"
if [ -n "$commands" ]; then
  unhardened=$(python3 - "$commands" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    words = entry.get("command", "").split()
    if not any(w.startswith("-D_FORTIFY_SOURCE=") for w in words) or "-fstack-protector-strong" not in words:
        print(entry["file"])
PY
)
  [ -z "$unhardened" ] || fail "$commands" "$(wc -l <<< "$unhardened") sources compiled without fortify or the stack protector, among them $(head -3 <<< "$unhardened" | paste -sd' ')"
fi
exit $status
