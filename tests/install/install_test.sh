#!/usr/bin/env bash
# `cmake --install` of the whole build: the bundle under the prefix exactly as its layout says,
# the Chromium extension under share/quorvane/extension, qv-relay with its systemd units where
# systemd looks for them, nothing else; the installed programs run from there.
# Also a staged install (DESTDIR), whose units still name the final path, and each component
# alone.
#   install_test.sh BUILD_DIR
set -uo pipefail
BUILD=$1
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d /tmp/qv-install.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$SRC/tests/fixtures/check.sh"

MACOS=Quorvane.app/Contents/MacOS
HELPERS=Quorvane.app/Contents/Helpers/QVSupport.app/Contents/MacOS
BUNDLE_PROGRAMS="$HELPERS/QVConsent
$HELPERS/QVSupport
$MACOS/QVCore
$MACOS/QVScreen
$MACOS/Quorvane"
CATALOGUES="Quorvane.app/Contents/Resources/locale/en/LC_MESSAGES/quorvane.mo
Quorvane.app/Contents/Resources/locale/en/LC_MESSAGES/qvcore.mo
Quorvane.app/Contents/Resources/locale/en/LC_MESSAGES/qvscreen.mo
Quorvane.app/Contents/Helpers/QVSupport.app/Contents/Resources/locale/en/LC_MESSAGES/qvconsent.mo
Quorvane.app/Contents/Helpers/QVSupport.app/Contents/Resources/locale/en/LC_MESSAGES/qvsupport.mo"
BUNDLE_FILES=$(printf '%s\n%s\n%s' "$BUNDLE_PROGRAMS" "$CATALOGUES" "bin/quorvane
share/applications/quorvane.desktop
share/icons/hicolor/scalable/apps/quorvane.svg
share/man/man1/quorvane.1.gz
share/metainfo/org.quorvane.Quorvane.metainfo.xml
share/quorvane/quorvane.conf" | LC_ALL=C sort)
EXTENSION=share/quorvane/extension
EXTENSION_FILES="$EXTENSION/_locales/en/messages.json
$EXTENSION/_locales/it/messages.json
$EXTENSION/bridge.js
$EXTENSION/icons/icon-128.png
$EXTENSION/icons/icon-16.png
$EXTENSION/icons/icon-32.png
$EXTENSION/icons/icon-48.png
$EXTENSION/manifest.json
$EXTENSION/page.js
$EXTENSION/service_worker.js
$EXTENSION/touch.js"
UNIT=lib/systemd/system/qv-relay.service
TEMPLATE=lib/systemd/system/qv-relay@.service
RELAY_FILES="bin/qv-relay
$UNIT
$TEMPLATE
share/man/man8/qv-relay.8.gz"

# Every file and link under a tree, relative to it, sorted; directories that hold nothing are
# listed too, so that stray folders show.
tree() { (cd "$1" && find . \( -type f -o -type l -o -type d -empty \) | sed 's|^\./||' | LC_ALL=C sort); }

install_into() { # install_into PREFIX [cmake --install options…]
  local prefix=$1; shift
  cmake --install "$BUILD" --prefix "$prefix" "$@" > "$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log"; return 1; }
}

# The whole installation.
P=$WORK/prefix
check "cmake --install succeeds" "0" "$(install_into "$P"; echo $?)"
check "installed files" "$(printf '%s\n%s\n%s' "$BUNDLE_FILES" "$EXTENSION_FILES" "$RELAY_FILES" | LC_ALL=C sort)" "$(tree "$P")"
for f in $BUNDLE_PROGRAMS bin/qv-relay; do
  check "$f is an executable program" "yes" \
    "$([ -x "$P/$f" ] && [ ! -L "$P/$f" ] && head -c4 "$P/$f" | grep -q ELF && echo yes)"
done
check "unit is not executable" "no" "$([ -x "$P/$UNIT" ] && echo yes || echo no)"
check "unit starts the installed relay" "ExecStart=$P/bin/qv-relay" \
  "$(grep '^ExecStart=' "$P/$UNIT")"
check "template starts the installed relay" \
  "ExecStart=$P/bin/qv-relay --listen 127.0.0.1:%i --proxy-from 127.0.0.1/32 \$QV_RELAY_OPTIONS" \
  "$(grep '^ExecStart=' "$P/$TEMPLATE")"
check "units keep no placeholder" "" "$(grep -o '@[A-Z_]*@' "$P/$UNIT" "$P/$TEMPLATE")"
check "units name their manual page" "Documentation=man:qv-relay(8)|Documentation=man:qv-relay(8)" \
  "$(grep '^Documentation=' "$P/$UNIT")|$(grep '^Documentation=' "$P/$TEMPLATE")"
# systemd's judgement of the units' sandbox: an exposure of at most 1.5 (of 10) for the relay and
# for an instance of the template.
cp "$P/$TEMPLATE" "$WORK/qv-relay@39391.service"
for unit in "$P/$UNIT" "$WORK/qv-relay@39391.service"; do
  exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  check "$(basename "$unit"): systemd-analyze security exposure at most 1.5" "yes" \
    "$(awk -v e="$exposure" 'BEGIN { print (e != "" && e <= 1.5) ? "yes" : "no (" e ")" }')"
done
# The manual pages: roff that groff reads without a warning, naming the programs.
for page in share/man/man1/quorvane.1.gz share/man/man8/qv-relay.8.gz; do
  name=$(basename "$page" .gz)
  check "$name: read without warning, names ${name%.*}" "|${name%.*}" \
    "$(gzip -dc "$P/$page" | LC_ALL=C.UTF-8 groff -man -ww -z 2>&1)|$(gzip -dc "$P/$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou 2>/dev/null | sed -n '/^NAME/{n;p;q}' | awk '{ print $1 }')"
done

check "desktop entry starts the installed launcher" "Exec=$P/bin/quorvane" \
  "$(grep '^Exec=' "$P/share/applications/quorvane.desktop")"
check "desktop entry is valid" "" "$(desktop-file-validate "$P/share/applications/quorvane.desktop" 2>&1)"
check "launcher starts the installed app" "exec \"$P/$MACOS/Quorvane\" \"\$@\"" \
  "$(grep '^exec ' "$P/bin/quorvane")"
check "launcher is executable" "yes" "$([ -x "$P/bin/quorvane" ] && echo yes)"
# The AppStream metainfo: valid, naming the installed desktop entry, this version among its
# releases, and screenshots that are the app's own (appstream/screenshots, of the sizes it says).
META=$P/share/metainfo/org.quorvane.Quorvane.metainfo.xml
check "metainfo is valid" "0" "$(appstreamcli validate --no-net "$META" > "$WORK/appstream.log" 2>&1; echo $?)"
[ -s "$WORK/appstream.log" ] && grep -q '^[EW]:' "$WORK/appstream.log" && cat "$WORK/appstream.log"
check "metainfo names the desktop entry" "quorvane.desktop|yes" \
  "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$META")|$([ -f "$P/share/applications/quorvane.desktop" ] && echo yes)"
check "metainfo's newest release is this version" "1.5.0" \
  "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$META" | head -1)"
shots=$(sed -n 's:.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/\([^/]*\)</image>.*:\3 \1x\2:p' "$META")
check "metainfo shows screenshots" "yes" "$([ -n "$shots" ] && echo yes)"
while read -r name size; do
  [ -n "$name" ] || continue
  check "screenshot $name is the app's, $size" "$size" \
    "$(/usr/bin/identify -format '%wx%h' "$SRC/appstream/screenshots/$name" 2>&1)"
done <<< "$shots"
check "icon is an SVG picture" "yes" "$(grep -q '<svg ' "$P/share/icons/hicolor/scalable/apps/quorvane.svg" && echo yes)"
for f in manifest.json service_worker.js bridge.js touch.js page.js; do
  check "$EXTENSION/$f is a plain readable file" "yes" \
    "$([ -f "$P/$EXTENSION/$f" ] && [ ! -x "$P/$EXTENSION/$f" ] && echo yes)"
done
check "the extension carries the tab script QVCore serves" "same" \
  "$(cmp -s "$SRC/core/pages/page.js" "$P/$EXTENSION/page.js" && echo same)"

# The installed programs run from where they were put.
home=$WORK/home
mkdir -p "$home"
check "installed QVCore answers as a local control client" "OFFLINE" \
  "$(printf 'STOP\n' | HOME=$home timeout 20 "$P/$MACOS/QVCore" --pair-local)"
# The installed QVCore finds its catalogue there: its status in English under an English locale,
# in Italian under C (on a loopback of its own: the session program listens on fixed ports).
for case in "en_US.UTF-8|Ready · create or paste an invite" "C|Pronto · crea o incolla un invito"; do
  check "installed QVCore's status under ${case%%|*}" "${case#*|}" \
    "$(printf '\n' | env -i HOME="$home" PATH=/usr/bin:/bin LC_ALL="${case%%|*}" timeout 20 \
         sh "$SRC/tests/fixtures/own_network.sh" "$P/$MACOS/QVCore" | cut -f3)"
done
check "installed QVSupport answers its link check" "READY 1.5.0" \
  "$(printf 'CHECK\n' | timeout 20 "$P/$HELPERS/QVSupport")"
check "installed QVConsent refuses a title it does not know" "2" \
  "$(timeout 20 "$P/$HELPERS/QVConsent" text Boh > /dev/null 2>&1; echo $?)"
# Each program says its version, with no display to open.
for prog in "$MACOS/Quorvane" "$MACOS/QVCore" "$MACOS/QVScreen" "$HELPERS/QVSupport" "$HELPERS/QVConsent" bin/quorvane; do
  name=$(basename "$prog")
  [ "$name" = quorvane ] && name=Quorvane
  check "installed $(basename "$prog") --version" "$name 1.5.0|0" \
    "$(env -u DISPLAY -u WAYLAND_DISPLAY HOME=$home timeout 20 "$P/$prog" --version < /dev/null | tr -d "\n"; echo "|${PIPESTATUS[0]}")"
done
check "installed qv-relay prints its usage" "usage: qv-relay" \
  "$(timeout 20 "$P/bin/qv-relay" --help 2>&1 | head -c 15)"

# A second install over the first changes nothing in the layout.
check "reinstall succeeds" "0" "$(install_into "$P"; echo $?)"
check "reinstalled files" "$(printf '%s\n%s\n%s' "$BUNDLE_FILES" "$EXTENSION_FILES" "$RELAY_FILES" | LC_ALL=C sort)" "$(tree "$P")"

# A staged install: everything under DESTDIR, the unit naming the final place.
S=$WORK/stage
check "staged install succeeds" "0" "$(DESTDIR=$S install_into /opt/quorvane; echo $?)"
check "staged files" "$(printf '%s\n%s\n%s' "$BUNDLE_FILES" "$EXTENSION_FILES" "$RELAY_FILES" | sed 's|^|opt/quorvane/|' | LC_ALL=C sort)" \
  "$(tree "$S")"
check "staged unit names the final path" "ExecStart=/opt/quorvane/bin/qv-relay" \
  "$(grep '^ExecStart=' "$S/opt/quorvane/$UNIT")"
check "staged desktop entry names the final launcher" "Exec=/opt/quorvane/bin/quorvane" \
  "$(grep '^Exec=' "$S/opt/quorvane/share/applications/quorvane.desktop")"

# Each component alone.
check "bundle component alone" "$(printf '%s\n%s' "$BUNDLE_FILES" "$EXTENSION_FILES" | LC_ALL=C sort)" \
  "$(install_into "$WORK/bundle" --component bundle && tree "$WORK/bundle")"
check "relay component alone" "$RELAY_FILES" \
  "$(install_into "$WORK/relay" --component relay && tree "$WORK/relay")"

[ "$FAILED" -gt 0 ] && { echo "$FAILED check(s) failed"; exit 1; }
echo "all checks passed"
