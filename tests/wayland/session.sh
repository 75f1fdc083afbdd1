#!/usr/bin/env bash
# Runs a command inside a Wayland desktop of its own: Debian's sway on its headless backend with
# two outputs side by side (HEADLESS-1 1280×720 at 0,0 and HEADLESS-2 1024×768 at 1280,0), a
# private D-Bus session, PipeWire with WirePlumber, and the desktop portal with its wlroots
# backend set to share HEADLESS-1 without asking. sway refuses to run as root, so as root the
# whole session runs as the system user qv-wayland (created when missing, and removed again by
# the last session to end). Everything started here is ended here, also when the command fails
# or the script is interrupted.
#   session.sh COMMAND [ARG…]      exit status: the command's, 125 when the desktop did not start, 77
#                                  (skipped) when GNOME's or KDE's desktop is asked for but not
#                                  installed
# With QV_WAYLAND_DESKTOP=gnome the desktop is GNOME's instead: mutter headless with one virtual
# monitor of 1280×720, GNOME's portal backend and its chooser (session_inner.sh). With
# QV_WAYLAND_DESKTOP=kde it is KDE Plasma's: kwin_wayland on its virtual backend with one output of
# 1280×720, KDE's daemon and KDE's portal backend.
# With QV_WAYLAND_OUTPUTS=1 in the environment the desktop has HEADLESS-1 alone. With
# QV_WAYLAND_PORTAL=none the portal services are not started, so that a test's own stand-in can
# take the portal's bus name.
# The sanitizers' options (ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS), when set, are
# passed on. The session's user cannot write to a TSAN_OPTIONS log_path of the caller's, so its
# ThreadSanitizer reports go to a folder of the session and are copied there at the end.
# Inside, the command finds WAYLAND_DISPLAY, SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR
# and a HOME of its own in the environment; QV_WAYLAND_LOG names the folder with the services' logs.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG…]" >&2
  exit 2
fi

user=qv-wayland
if ((EUID == 0)); then
  # Every session holds a shared lock on the user for as long as it runs; the last one to end
  # removes the user again if a session created it. Creating and removing the user happen under
  # a second, brief lock, so a session starting never waits for the running ones to end.
  exec 8>>/tmp/qv-wayland-create.lock 9>>/tmp/qv-wayland-user.lock
  flock -x 8
  flock -s 9
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    touch /tmp/qv-wayland-user.created
  fi
  flock -u 8
  uid=$(id -u "$user")
  gid=$(id -g "$user")
else
  uid=$EUID
  gid=$(id -g)
fi

top=$(mktemp -d /tmp/qv-wayland.XXXXXX)
chmod 0755 "$top"
mkdir -m 0700 "$top/run" "$top/home"
mkdir -p "$top/home/.config/sway" "$top/home/.config/xdg-desktop-portal-wlr" "$top/log"
cat >"$top/home/.config/sway/config" <<'CONF'
output HEADLESS-1 resolution 1280x720 position 0 0
output HEADLESS-2 resolution 1024x768 position 1280 0
default_border none
default_floating_border none
focus_follows_mouse no
seat * hide_cursor 0
CONF
cat >"$top/home/.config/xdg-desktop-portal-wlr/config" <<'CONF'
[screencast]
chooser_type=none
output_name=HEADLESS-1
max_fps=30
CONF
chown -R "$uid:$gid" "$top/run" "$top/home" "$top/log"

tsan_log=
if [ -n "${TSAN_OPTIONS:-}" ]; then
  tsan_log=$(printf '%s\n' "$TSAN_OPTIONS" | tr ':' '\n' | sed -n 's/^log_path=//p' | tail -n 1)
  if [ -n "$tsan_log" ]; then
    mkdir -m 0700 "$top/tsan"
    chown "$uid:$gid" "$top/tsan"
    TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$top/tsan/report"
  fi
fi

# The bus starts no service on demand: the desktop's services are started by session_inner.sh,
# so that a test's stand-in never meets a portal the bus started behind its back.
cat >"$top/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
chmod 0644 "$top/bus.conf"

pgid=
cleanup() {
  if [ -n "$pgid" ]; then
    kill -TERM -- "-$pgid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 -- "-$pgid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pgid" 2>/dev/null || true
  fi
  if [ -n "$tsan_log" ]; then
    for report in "$top"/tsan/report.*; do
      [ -e "$report" ] && cp "$report" "$tsan_log.${report##*.}"
    done
  fi
  rm -rf "$top"
  if ((EUID == 0)); then
    flock -x 8
    if flock -x -n 9 && [ -e /tmp/qv-wayland-user.created ]; then
      userdel "$user" 2>/dev/null || true
      rm -f /tmp/qv-wayland-user.created
    fi
    flock -u 8
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

inner=$(dirname "$(readlink -f "$0")")/session_inner.sh
# GNOME Shell takes a machine with systemd's seat folder for one with logind, which it then needs;
# in a mount namespace of the session's own that folder is hidden, and the shell runs without.
hide_seats=()
if [ "${QV_WAYLAND_DESKTOP:-}" = gnome-shell ] && [ -e /run/systemd/seats ]; then
  if ((EUID != 0)); then
    echo "wayland session: GNOME Shell needs logind here, or root to hide /run/systemd/seats" >&2
    exit 77
  fi
  hide_seats=(unshare -m sh -c 'mount -t tmpfs -o mode=0755 tmpfs /run/systemd && exec "$@"' --)
fi
# A process group of its own, ended as a whole by cleanup(). The bus daemon's messages go to its
# log; the command gets this script's standard error back as descriptor 3.
setsid "${hide_seats[@]}" /usr/bin/setpriv --reuid="$uid" --regid="$gid" --clear-groups \
  /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$top/home" XDG_RUNTIME_DIR="$top/run" \
  XDG_CONFIG_HOME="$top/home/.config" LANG=C.UTF-8 QV_WAYLAND_LOG="$top/log" \
  QV_WAYLAND_OUTPUTS="${QV_WAYLAND_OUTPUTS:-2}" QV_WAYLAND_PORTAL="${QV_WAYLAND_PORTAL:-real}" \
  QV_WAYLAND_DESKTOP="${QV_WAYLAND_DESKTOP:-sway}" QV_WAYLAND_BUS_CONFIG="$top/bus.conf" \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} \
  /usr/bin/dbus-run-session --config-file="$top/bus.conf" -- "$inner" "$@" 3>&2 2>"$top/log/dbus.log" 8>&- 9>&- &
child=$!
pgid=$child
set +e
wait "$child"
status=$?
set -e
exit "$status"
