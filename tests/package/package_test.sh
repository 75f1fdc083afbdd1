#!/usr/bin/env bash
# `make package`'s Debian packages: built with CPack from the build, their files and control
# fields checked, then installed with dpkg inside a private mount namespace whose /usr, /etc and
# /var are overlays on a scratch tmpfs (everything dpkg writes vanishes with the namespace). There
# the installed programs run: the relay's unit is in place and not enabled, and the installed
# app, started through /usr/bin/quorvane, shows the PIN its QVCore pairs a phone with. lintian
# judges both packages (no error, no warning); every program is stripped, its debug information
# in the -dbgsym package, and hardened. Then, in a container booted with systemd on an overlay of
# this machine's root, the relay is enabled and started, upgraded (restarted on the new program)
# and purged: nothing of it is left running, enabled or on disk. Afterwards the machine has
# neither package and none of their files.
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
$B/Helpers/QVSupport.app/Contents/Resources/locale/en/LC_MESSAGES/qvconsent.mo
$B/Helpers/QVSupport.app/Contents/Resources/locale/en/LC_MESSAGES/qvsupport.mo
$B/Resources/locale/en/LC_MESSAGES/quorvane.mo
$B/Resources/locale/en/LC_MESSAGES/qvcore.mo
$B/Resources/locale/en/LC_MESSAGES/qvscreen.mo
usr/bin/quorvane
usr/share/applications/quorvane.desktop
usr/share/doc/quorvane/changelog.gz
usr/share/doc/quorvane/copyright
usr/share/icons/hicolor/scalable/apps/quorvane.svg
usr/share/man/man1/quorvane.1.gz"
# Every file the bundle component installs is in the package; other data of that component
# (under /usr/share) may be there too, nothing else.
check "quorvane holds the bundle, its catalogues, launcher, entry and icon" "$(printf '%s\n' "$APP_FILES" | LC_ALL=C sort)" \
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
check "qv-relay holds the program, its units and its documents" "lib/systemd/system/qv-relay.service
lib/systemd/system/qv-relay@.service
usr/bin/qv-relay
usr/share/doc/qv-relay/changelog.gz
usr/share/doc/qv-relay/copyright
usr/share/man/man8/qv-relay.8.gz" "$(files "$RELAY")"
for pkg in "$APP" "$RELAY"; do
  name=$(field "$pkg" Package)
  check "$name: version" "1.5.0" "$(field "$pkg" Version)"
  check "$name: architecture" "$(dpkg --print-architecture)" "$(field "$pkg" Architecture)"
  check "$name: maintainer and description" "yes" \
    "$([ -n "$(field "$pkg" Maintainer)" ] && [ -n "$(field "$pkg" Description)" ] && echo yes)"
  check "$name: copyright file in the machine-readable format" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$(dpkg-deb --fsys-tarfile "$pkg" | tar -xO "./usr/share/doc/$name/copyright" | head -1)"
  check "$name: changelog (gzip -9n) of this version" "quorvane (1.5.0)|no name, no time" \
    "$(dpkg-deb --fsys-tarfile "$pkg" | tar -xO "./usr/share/doc/$name/changelog.gz" | gzip -dc | head -1 | cut -d' ' -f1-2)|$(
       dpkg-deb --fsys-tarfile "$pkg" | tar -xO "./usr/share/doc/$name/changelog.gz" | file - | grep -q -e 'was "' -e 'last modified: [A-Z]' && echo named || echo no name, no time)"
  check "$name: description lines of at most 80 characters" "" \
    "$(field "$pkg" Description | awk 'length($0) > 80')"
  check "$name: maintainer with a mail address" "yes" \
    "$(field "$pkg" Maintainer | grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$' && echo yes)"
  check "$name: no empty folder" "" \
    "$(dpkg-deb -c "$pkg" | awk '{ print $6 }' | awk '{ all[NR] = $0 } END { for (i = 1; i <= NR; i++) if (all[i] ~ /\/$/ && index(all[i + 1], all[i]) != 1) print all[i] }')"
  dbg=${pkg%_*_*}-dbgsym_1.5.0_$(dpkg --print-architecture).ddeb
  check "$name: debug information in $name-dbgsym" "$name-dbgsym|$name (= 1.5.0)" \
    "$(field "$dbg" Package)|$(field "$dbg" Depends)"
done
check "only qv-relay has maintainer scripts" "|postinst postrm prerm" \
  "$(dpkg-deb -I "$APP" | grep -oE '\b(preinst|postinst|prerm|postrm)\b' | sort -u | paste -sd' ')|$(
     dpkg-deb -I "$RELAY" | grep -oE '\b(preinst|postinst|prerm|postrm)\b' | sort -u | paste -sd' ')"

# lintian: no error and no warning on either package.
lintian --fail-on error,warning "$APP" "$RELAY" > "$WORK/lintian.log" 2>&1
check "lintian finds no error or warning" "0|" "$?|$(grep -E '^[EW]: ' "$WORK/lintian.log")"

# Every program stripped, its debug information found by build id in the -dbgsym package, and
# hardened.
mkdir -p "$WORK/x"
for pkg in "$APP" "$RELAY"; do
  dpkg-deb -x "$pkg" "$WORK/x"
  dpkg-deb -x "$(ls "${pkg%_*_*}"-dbgsym_*.ddeb)" "$WORK/x"
done
PROGRAMS=$(cd "$WORK/x" && find usr -type f -perm -u+x ! -path 'usr/lib/debug/*' -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print | LC_ALL=C sort)
check "the programs in the packages" "usr/bin/qv-relay
$B/Helpers/QVSupport.app/Contents/MacOS/QVConsent
$B/Helpers/QVSupport.app/Contents/MacOS/QVSupport
$B/MacOS/QVCore
$B/MacOS/QVScreen
$B/MacOS/Quorvane" "$PROGRAMS"
for p in $PROGRAMS; do
  id=$(LC_ALL=C readelf -n "$WORK/x/$p" | sed -n 's/.*Build ID: //p')
  check "$p is stripped, its debug information in the dbgsym package" "no symbols|yes" \
    "$(LC_ALL=C readelf -S "$WORK/x/$p" | grep -qE '\.(symtab|debug_info) ' && echo symbols || echo no symbols)|$(
       [ -n "$id" ] && LC_ALL=C readelf -S "$WORK/x/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2>/dev/null | grep -q '\.debug_info ' && echo yes)"
done
check "every packaged program hardened" "status 0" \
  "$(cd "$WORK/x" && bash "$SRC/tests/package/hardening_check.sh" $PROGRAMS; echo "status $?")"
check "installed size of quorvane below 4 MiB (stripped)" "yes" "$([ "$(field "$APP" Installed-Size)" -lt 4096 ] && echo yes)"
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
dpkg --purge quorvane qv-relay > "$WORK/dpkg-r.log" 2>&1
echo "removed: $(ls /usr/bin/quorvane /usr/lib/quorvane /usr/bin/qv-relay /lib/systemd/system/qv-relay.service 2>/dev/null | paste -sd' ')"
INSIDE
out=$(unshare -m -n bash -c 'ip link set lo up; bash "$@"' inside "$WORK/inside.sh" "$WORK" "$APP" "$RELAY" "$SRC" "$BUILD" "$WM_CLOSE" 2>&1)
get() { sed -n "s/^$1: //p" <<< "$out"; }
check "dpkg installs both packages" "0" "$(get installed)"
[ "$(get installed)" = 0 ] || cat "$WORK/dpkg.log"
check "both installed" "quorvane installed qv-relay installed" "$(get status | sed 's/ $//')"
check "launcher in /usr/bin" "yes" "$(get launcher)"
check "unit in /lib/systemd/system starts /usr/bin/qv-relay" \
  "ExecStart=/usr/bin/qv-relay" "$(get unit)"
check "unit not enabled" "" "$(get enabled)"
check "installed qv-relay runs" "usage: qv-relay" "$(get relay)"
check "desktop entry starts the launcher" "Exec=/usr/bin/quorvane" "$(get desktop)"
check "the installed app starts, shows its window and ends with it" "0" "$(get app)"
[ "$(get app)" = 0 ] || cat "$WORK/gui.log"
check "dpkg --purge removes every file" "" "$(get removed)"

# The relay under systemd: a container booted on an overlay of this machine's root (its upper
# layer on the scratch folder), where a one-shot unit installs both packages, enables and starts
# the relay and one instance of the template, upgrades the relay (the same version again: dpkg
# configures it as an upgrade), purges both packages, reports and powers the container off.
cat > "$WORK/systemd.sh" <<'INSIDE'
exec > /qv-report 2>&1
say() { echo "$1: $2"; }
relay_pid() { systemctl show -P MainPID "$1"; }
dpkg -i /qv-debs/*.deb > /qv-dpkg.log 2>&1
say installed "$?"
say enabled-after-install "$(systemctl is-enabled qv-relay.service 2>&1)"
say active-after-install "$(systemctl is-active qv-relay.service 2>&1)"
systemctl enable --now qv-relay.service qv-relay@39391.service > /dev/null 2>&1
for i in $(seq 50); do
  [ "$(systemctl is-active qv-relay.service)$(systemctl is-active qv-relay@39391.service)" = activeactive ] && break
  sleep 0.1
done
say running "$(systemctl is-active qv-relay.service qv-relay@39391.service | paste -sd' ')"
for i in $(seq 50); do ss -Hltn 'sport = :39390' | grep -q . && break; sleep 0.1; done
say listening "$(ss -Hltn 'sport = :39390 or sport = :39391' | awk '{ print $4 }' | LC_ALL=C sort | paste -sd' ')"
say user "$(ps -o user= -p "$(relay_pid qv-relay.service)" | grep -qv '^root$' && echo unprivileged)"
# A host and a joiner meet in one room of the sandboxed relay and pass bytes both ways.
say relays "$(python3 - <<'PAIR' 2>&1
import os, socket
room = os.urandom(16)
def hello(role):
    s = socket.create_connection(("127.0.0.1", 39390), timeout=5)
    s.sendall(b"QV11" + role + room)
    return s
host = hello(b"H")
answers = host.recv(1)
joiner = hello(b"J")
answers += joiner.recv(1)
joiner.sendall(b"ping")
got = b""
while len(got) < 1 + 4:
    got += host.recv(5 - len(got))
host.sendall(b"pong")
back = joiner.recv(4)
print(answers.decode(), got.decode(), back.decode())
PAIR
)"
before=$(relay_pid qv-relay.service)/$(relay_pid qv-relay@39391.service)
dpkg -i /qv-debs/qv-relay_*.deb >> /qv-dpkg.log 2>&1
after=$(relay_pid qv-relay.service)/$(relay_pid qv-relay@39391.service)
say upgraded "$?"
say restarted "$([ "$before" != "$after" ] && [ "${after#0/}" = "$after" ] && [ "${after%/0}" = "$after" ] && echo yes || echo "no: $before then $after")"
say running-after-upgrade "$(systemctl is-active qv-relay.service qv-relay@39391.service | paste -sd' ')"
dpkg --purge qv-relay quorvane >> /qv-dpkg.log 2>&1
say purged "$?"
say processes "$(pgrep -x qv-relay | paste -sd' ')"
say units "$(systemctl list-units --all --no-legend 'qv-relay*' | paste -sd' ')"
say links "$(find /etc/systemd -name 'qv-relay*' | paste -sd' ')"
say state "$(find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked -name '*qv-relay*' 2>/dev/null | paste -sd' ')"
say files "$(ls -d /usr/bin/qv-relay /lib/systemd/system/qv-relay.service /lib/systemd/system/qv-relay@.service /usr/share/doc/qv-relay /usr/lib/quorvane /etc/quorvane 2>/dev/null | paste -sd' ')"
say packages "$(dpkg-query -W -f='${Package} ${db:Status-Status} ' quorvane qv-relay 2>/dev/null)"
systemctl poweroff
INSIDE
cat > "$WORK/boot.sh" <<'BOOT'
set -uo pipefail
WORK=$1
mount --make-rprivate / || exit 1
C=$WORK/c
mkdir -p "$C/up" "$C/work" "$C/root"
mount -t overlay qv-package -o "lowerdir=/,upperdir=$C/up,workdir=$C/work" "$C/root" || exit 1
mkdir -p "$C/root/qv-debs"
cp "$WORK"/out/*.deb "$C/root/qv-debs/"
cp "$WORK/systemd.sh" "$C/root/qv-systemd.sh"
# A policy that forbids starting and stopping services (as container images ship) is not what a
# Debian machine has.
rm -f "$C/root/usr/sbin/policy-rc.d"
# Only the units this machine has enabled, and what the container needs, start in it.
cat > "$C/root/etc/systemd/system/qv-package-test.service" <<UNIT
[Unit]
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash /qv-systemd.sh
UNIT
mkdir -p "$C/root/etc/systemd/system/multi-user.target.wants"
ln -s /etc/systemd/system/qv-package-test.service "$C/root/etc/systemd/system/multi-user.target.wants/"
timeout 90 systemd-nspawn -q -D "$C/root" --boot --register=no --keep-unit --private-network \
  > "$WORK/boot.log" 2>&1 < /dev/null
cat "$C/root/qv-report" 2>/dev/null
BOOT
if command -v systemd-nspawn > /dev/null; then
  sys=$(unshare -m bash "$WORK/boot.sh" "$WORK" 2>&1)
  sget() { sed -n "s/^$1: //p" <<< "$sys"; }
  check "systemd: dpkg installs both packages" "0" "$(sget installed)"
  check "systemd: the relay is not enabled or started by the installation" "disabled|inactive" \
    "$(sget enabled-after-install)|$(sget active-after-install)"
  check "systemd: the enabled relay and template instance run" "active active" "$(sget running)"
  check "systemd: they listen (the single relay on both families)" "*:39390 127.0.0.1:39391" "$(sget listening)"
  check "systemd: the relay runs as a dynamic user" "unprivileged" "$(sget user)"
  check "systemd: the sandboxed relay pairs a host and a joiner" "RP Pping pong" "$(sget relays)"
  check "systemd: an upgrade restarts both on the new program" "0|yes|active active" \
    "$(sget upgraded)|$(sget restarted)|$(sget running-after-upgrade)"
  check "systemd: dpkg --purge succeeds" "0" "$(sget purged)"
  check "systemd: no relay left running" "" "$(sget processes)"
  check "systemd: no unit left loaded" "" "$(sget units)"
  check "systemd: no enablement left" "" "$(sget links)"
  check "systemd: no record of the helper left" "" "$(sget state)"
  check "systemd: no file left" "" "$(sget files)"
  check "systemd: neither package known" "" "$(sget packages | sed 's/ *$//')"
  [ "$(sget purged)" = 0 ] || { echo "$sys"; tail -30 "$WORK/boot.log"; }
else
  check "systemd-nspawn (systemd-container) is installed" "yes" "no"
fi

# The machine as it was.
check "packages on the machine unchanged" "$before" \
  "$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' quorvane qv-relay 2>/dev/null)"
check "no file of the packages on the machine" "" \
  "$(ls -d /usr/bin/quorvane /usr/lib/quorvane /usr/bin/qv-relay /lib/systemd/system/qv-relay.service 2>/dev/null)"

[ "$FAILED" -gt 0 ] && { echo "$FAILED check(s) failed"; echo "$out"; exit 1; }
echo "all checks passed"
