#!/usr/bin/env bash
# The catalogues are complete and current with the sources, and a text the sources gain without
# its translation fails the check loudly: first as a template that is not current, then, once the
# template is updated, as an untranslated text; a text missing from a translation fails it too.
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/catalogues.sh" check || fail "the catalogues of the sources do not pass the check"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for d in app core support consent QVScreen common scripts po; do cp -r "$src/$d" "$work/"; done
tree=$work

# check OUTPUT_FILE: runs the check in the copy, which must fail.
must_fail() {
  if "$tree/scripts/catalogues.sh" check >"$work/out" 2>&1; then fail "the check passed: $1"; fi
}

printf '%s\n' 'namespace qv::app { inline constexpr const char* kNewText = N_("Un testo nuovo"); }' \
  >>"$tree/app/texts.h"
must_fail "a new text of the sources"
grep -q 'po/quorvane/quorvane.pot is not current' "$work/out" || fail "not told: $(cat "$work/out")"
grep -q 'msgid "Un testo nuovo"' "$work/out" || fail "the new text is not named: $(cat "$work/out")"

"$tree/scripts/catalogues.sh" update 2>/dev/null
must_fail "an untranslated text"
grep -q 'po/quorvane/en.po has texts untranslated' "$work/out" || fail "not told: $(cat "$work/out")"
grep -q 'msgid "Un testo nuovo"' "$work/out" || fail "the text is not named: $(cat "$work/out")"

# Translated, the copy passes again; a translation that lost a text fails.
sed -i '/^msgid "Un testo nuovo"$/{n;s/^msgstr ""$/msgstr "A new text"/}' "$tree/po/quorvane/en.po"
"$tree/scripts/catalogues.sh" check >"$work/out" 2>&1 || fail "a translated text fails: $(cat "$work/out")"
sed -i '/^msgid "Ferma"$/,/^$/d' "$tree/po/qvscreen/en.po"
must_fail "a text missing from a translation"
grep -q 'po/qvscreen/en.po lacks texts' "$work/out" || fail "not told: $(cat "$work/out")"
echo "catalogues: complete, current, and their faults told"
