#!/usr/bin/env bash
# The programs' text catalogues: one gettext domain per program, in po/DOMAIN/. DOMAIN.pot holds
# the Italian texts xgettext finds in the program's sources (constants marked N_(), texts given
# to tr(), trn(), counted()); LANG.po holds their translation.
#   scripts/catalogues.sh update   writes every DOMAIN.pot from the sources and merges it into
#                                  each LANG.po (new texts come in untranslated)
#   scripts/catalogues.sh check    fails when a DOMAIN.pot is not the one the sources give, or a
#                                  LANG.po lacks a text, leaves one untranslated or fuzzy
set -euo pipefail
cd "$(dirname "$0")/.."

# The sources of each program's texts.
sources() {
  case $1 in
    quorvane) find app -name '*.cpp' -o -name '*.h'; echo common/requests.h ;;
    qvcore) find core/src -name '*.cpp' -o -name '*.h' ;;
    qvsupport) find support -name '*.cpp' -o -name '*.h' ;;
    qvconsent) find consent -name '*.cpp' -o -name '*.h' ;;
    qvscreen) find QVScreen/src -name '*.cpp' -o -name '*.h' ;;
  esac | LC_ALL=C sort
}
domains=(quorvane qvcore qvsupport qvconsent qvscreen)

# The catalogue template of `domain`, written to `out`.
template() {
  local domain=$1 out=$2
  sources "$domain" | xgettext --files-from=- --output="$out" --language=C++ --from-code=UTF-8 \
    -k --keyword=N_ --keyword=tr --keyword=trn:1,2 --keyword=counted:1,2 \
    --no-location --sort-output --package-name=Quorvane --msgid-bugs-address=quorvane \
    --copyright-holder= --force-po
  # The same sources give the same template, whatever the day.
  sed -i -e '/^"POT-Creation-Date: /d' -e 's/^"Content-Type: text\/plain; charset=CHARSET/"Content-Type: text\/plain; charset=UTF-8/' "$out"
}

case ${1:-} in
  update)
    for d in "${domains[@]}"; do
      mkdir -p "po/$d"
      template "$d" "po/$d/$d.pot"
      for po in po/"$d"/*.po; do
        [ -e "$po" ] || continue
        msgmerge --quiet --update --no-fuzzy-matching --backup=none --sort-output "$po" "po/$d/$d.pot"
      done
    done
    ;;
  check)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    failed=0
    for d in "${domains[@]}"; do
      template "$d" "$work/$d.pot"
      if ! cmp -s "$work/$d.pot" "po/$d/$d.pot"; then
        echo "catalogues: po/$d/$d.pot is not current with the sources (scripts/catalogues.sh update):" >&2
        diff -u "po/$d/$d.pot" "$work/$d.pot" | grep '^[-+]msgid' >&2 || true
        failed=1
      fi
      pos=(po/"$d"/*.po)
      if [ ! -e "${pos[0]}" ]; then
        echo "catalogues: $d has no translation" >&2
        failed=1
        continue
      fi
      for po in "${pos[@]}"; do
        if ! msgcmp "$po" "$work/$d.pot" 2>"$work/cmp"; then
          echo "catalogues: $po lacks texts of the sources:" >&2
          cat "$work/cmp" >&2
          failed=1
        fi
        for kind in --untranslated --only-fuzzy; do
          if [ -n "$(msgattrib $kind --no-obsolete "$po")" ]; then
            echo "catalogues: $po has texts ${kind#--} :" >&2
            msgattrib $kind --no-obsolete "$po" | grep '^msgid' >&2
            failed=1
          fi
        done
        msgfmt --check --output-file=/dev/null "$po" || failed=1
      done
    done
    exit $failed
    ;;
  *) echo "usage: scripts/catalogues.sh update|check" >&2; exit 2 ;;
esac
