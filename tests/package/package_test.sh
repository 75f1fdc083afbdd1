#!/usr/bin/env bash
# `make package`'s Debian packages: built with CPack from the build, their files and control
# fields checked, then installed with dpkg inside a private mount namespace whose /usr, /etc and
# /var are overlays on a scratch tmpfs (everything dpkg writes vanishes with the namespace). There
# the installed programs run: the relay's unit is in place and not enabled, and the installed
# app, started through /usr/bin/quorvane, shows the PIN its QVCore pairs a phone with. Afterwards
# the machine has neither package and none of their files.
#   package_test.sh BUILD_DIR SOURCE_DIR WM_CLOSE
set -uo pipefail
BUILD=$1
SRC=$2
WM_CLOSE=$3
WORK=$(mktemp -d /tmp/qv-package.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$SRC/tests/fixtures/check.sh"

# What the machine holds before: it must hold the same afterwards.
before=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' quorvane qv-relay 2>/dev/null)
for f in /usr/bin/quorvane /usr/bin/qv-relay /usr/lib/quorvane /lib/systemd/system/qv-relay.service; do
  [ -e "$f" ] && { echo "this machine already has $f: not a machine to test on"; exit 1; }
done

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" > "$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log"; echo "cpack failed"; exit 1; }
APP=$(ls "$WORK"/out/quorvane_*.deb 2>/dev/null)
RELAY=$(ls "$WORK"/out/qv-relay_*.deb 2>/dev/null)
check "quorvane package built" "quorvane_1.5.0_$(dpkg --print-architecture).deb" "$(basename "$APP")"
check "qv-relay package built" "qv-relay_1.5.0_$(dpkg --print-architecture).deb" "$(basename "$RELAY")"
[ -f "$APP" ] && [ -f "$RELAY" ] || { echo "no packages"; exit 1; }

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort; }
field() { dpkg-deb -f "$1" "$2"; }

B=usr/lib/quorvane/Quorvane.app/Contents
APP_FILES="$B/Helpers/QVSupport.app/Contents/MacOS/QVConsent
$B/Helpers/QVSupport.app/Contents/MacOS/QVSupport
$B/MacOS/QVCore
$B/MacOS/QVScreen
$B/MacOS/Quorvane
usr/bin/quorvane
usr/share/applications/quorvane.desktop
usr/share/icons/hicolor/scalable/apps/quorvane.svg"
# Every file the bundle component installs is in the package; other data of that component
# (under /usr/share) may be there too, nothing else.
check "quorvane holds the bundle, launcher, entry and icon" "$(printf '%s\n' "$APP_FILES" | LC_ALL=C sort)" \
  "$(files "$APP" | grep -Fx -f <(printf '%s\n' "$APP_FILES"))"
check "quorvane holds the browser extension" "usr/share/quorvane/extension/manifest.json
usr/share/quorvane/extension/page.js" \
  "$(files "$APP" | grep -Fx -e usr/share/quorvane/extension/manifest.json -e usr/share/quorvane/extension/page.js)"
check "quorvane holds nothing outside the bundle, its launcher, /usr/share and its setting" "" \
  "$(files "$APP" | grep -v -e '^usr/lib/quorvane/' -e '^usr/bin/quorvane$' -e '^usr/share/' -e '^etc/quorvane/quorvane.conf$')"
check "quorvane recommends and suggests" "pkexec, xdg-desktop-portal, pipewire|qv-relay, cups" \
  "$(field "$APP" Recommends)|$(field "$APP" Suggests)"
check "the relay setting is a conffile naming the local relay" "/etc/quorvane/quorvane.conf|relay = 127.0.0.1:39390" \
  "$(dpkg-deb --ctrl-tarfile "$APP" | tar -xO ./conffiles)|$(dpkg-deb --fsys-tarfile "$APP" | tar -xO ./etc/quorvane/quorvane.conf | grep '^relay')"
check "qv-relay holds the program and its units" "lib/systemd/system/qv-relay.service
lib/systemd/system/qv-relay@.service
usr/bin/qv-relay" "$(files "$RELAY")"
for pkg in "$APP" "$RELAY"; do
  name=$(field "$pkg" Package)
  check "$name: version" "1.5.0" "$(field "$pkg" Version)"
  check "$name: architecture" "$(dpkg --print-architecture)" "$(field "$pkg" Architecture)"
  check "$name: maintainer and description" "yes" \
    "$([ -n "$(field "$pkg" Maintainer)" ] && [ -n "$(field "$pkg" Description)" ] && echo yes)"
  check "$name: no maintainer scripts (nothing enabled or started)" "" \
    "$(dpkg-deb -I "$pkg" | grep -oE '\b(preinst|postinst|prerm|postrm)\b' | sort -u)"
done
# Dependencies as dpkg-shlibdeps finds them in the programs' libraries.
deps=$(field "$APP" Depends)
for lib in libc6 libgtk-3-0 libssl3 libx11-6 libxtst6 libturbojpeg0 libyuv0; do
  check "quorvane depends on $lib" "yes" "$(grep -qE "(^|, )$lib( |,|$)" <<< "$deps" && echo yes)"
done
rdeps=$(field "$RELAY" Depends)
check "qv-relay depends on libc6" "yes" "$(grep -qE '(^|, )libc6 ' <<< "$rdeps" && echo yes)"
check "qv-relay needs no GUI or crypto library" "" "$(grep -oE 'libgtk[^ ,]*|libssl[^ ,]*|libx11[^ ,]*' <<< "$rdeps")"

# The real installation, inside a private mount namespace.
cat > "$WORK/inside.sh" <<'INSIDE'
set -uo pipefail
WORK=$1 APP=$2 RELAY=$3 SRC=$4 BUILD=$5 WM_CLOSE=$6
mount --make-rprivate / || exit 1
mkdir -p "$WORK/ov"
mount -t tmpfs qv-package "$WORK/ov" || exit 1
for d in usr etc var; do
  mkdir -p "$WORK/ov/$d.up" "$WORK/ov/$d.work"
  mount -t overlay qv-package -o "lowerdir=/$d,upperdir=$WORK/ov/$d.up,workdir=$WORK/ov/$d.work" "/$d" || exit 1
done
echo "installed: $(dpkg -i "$APP" "$RELAY" > "$WORK/dpkg.log" 2>&1; echo $?)"
echo "status: $(dpkg-query -W -f='${Package} ${db:Status-Status} ' quorvane qv-relay)"
echo "launcher: $(test -x /usr/bin/quorvane && echo yes)"
echo "unit: $(grep '^ExecStart=' /lib/systemd/system/qv-relay.service)"
echo "enabled: $(find /etc/systemd -name 'qv-relay*' 2>/dev/null | paste -sd' ')"
echo "relay: $(timeout 10 /usr/bin/qv-relay --help 2>&1 | head -c 15)"
echo "desktop: $(grep '^Exec=' /usr/share/applications/quorvane.desktop)"
# The installed app, from its launcher, read through the accessibility tree.
QV_APP=/usr/bin/quorvane timeout 90 dbus-run-session -- /usr/bin/python3 "$SRC/tests/app/gui_test.py" \
  "$BUILD" "$WM_CLOSE" close > "$WORK/gui.log" 2>&1
echo "app: $?"
dpkg -r quorvane qv-relay > "$WORK/dpkg-r.log" 2>&1
echo "removed: $(ls /usr/bin/quorvane /usr/lib/quorvane /usr/bin/qv-relay /lib/systemd/system/qv-relay.service 2>/dev/null | paste -sd' ')"
INSIDE
out=$(unshare -m -n bash -c 'ip link set lo up; bash "$@"' inside "$WORK/inside.sh" "$WORK" "$APP" "$RELAY" "$SRC" "$BUILD" "$WM_CLOSE" 2>&1)
get() { sed -n "s/^$1: //p" <<< "$out"; }
check "dpkg installs both packages" "0" "$(get installed)"
[ "$(get installed)" = 0 ] || cat "$WORK/dpkg.log"
check "both installed" "quorvane installed qv-relay installed" "$(get status | sed 's/ $//')"
check "launcher in /usr/bin" "yes" "$(get launcher)"
check "unit in /lib/systemd/system starts /usr/bin/qv-relay" \
  "ExecStart=/usr/bin/qv-relay --listen 0.0.0.0:39390" "$(get unit)"
check "unit not enabled" "" "$(get enabled)"
check "installed qv-relay runs" "usage: qv-relay" "$(get relay)"
check "desktop entry starts the launcher" "Exec=/usr/bin/quorvane" "$(get desktop)"
check "the installed app starts, shows its window and ends with it" "0" "$(get app)"
[ "$(get app)" = 0 ] || cat "$WORK/gui.log"
check "dpkg -r removes every file" "" "$(get removed)"

# The machine as it was.
check "packages on the machine unchanged" "$before" \
  "$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' quorvane qv-relay 2>/dev/null)"
check "no file of the packages on the machine" "" \
  "$(ls -d /usr/bin/quorvane /usr/lib/quorvane /usr/bin/qv-relay /lib/systemd/system/qv-relay.service 2>/dev/null)"

[ "$FAILED" -gt 0 ] && { echo "$FAILED check(s) failed"; echo "$out"; exit 1; }
echo "all checks passed"
