#!/usr/bin/env bash
# The inside of session.sh, in its private D-Bus session as the session's user: starts the
# compositor and the services, waits until each is ready, runs the command.
set -uo pipefail
exec 2>&3 3>&-
log=$QV_WAYLAND_LOG
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=$QV_WAYLAND_OUTPUTS

fail() {
  echo "wayland session: $*" >&2
  for f in "$log"/*.log; do
    echo "--- $f" >&2
    tail -n 20 "$f" >&2
  done
  exit 125
}

# Waits up to 20 s for a condition given as a command.
await() {
  for _ in $(seq 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

socket() { ls "$XDG_RUNTIME_DIR" | grep -E '^wayland-[0-9]+$' | head -n1; }
have_socket() { [ -n "$(socket)" ]; }
has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}
start_pipewire() {
  pipewire >"$log/pipewire.log" 2>&1 &
  await test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "pipewire did not start"
  wireplumber >"$log/wireplumber.log" 2>&1 &
}
# The desktop portal with its backend for this desktop: start_portal NAME COMMAND…, where the
# backend owns org.freedesktop.impl.portal.desktop.NAME.
start_portal() {
  local name=$1
  shift
  "$@" >"$log/portal-$name.log" 2>&1 &
  await has_name "org.freedesktop.impl.portal.desktop.$name" || fail "the portal's $name backend did not start"
  /usr/libexec/xdg-desktop-portal -v >"$log/portal.log" 2>&1 &
  await has_name org.freedesktop.portal.Desktop || fail "xdg-desktop-portal did not start"
}

if [ "$QV_WAYLAND_DESKTOP" = gnome ] || [ "$QV_WAYLAND_DESKTOP" = gnome-shell ]; then
  # GNOME's compositor on its headless backend with one virtual monitor, drawn without a GPU and
  # shared through shared memory; GNOME's portal backend shows its own chooser.
  export XDG_CURRENT_DESKTOP=GNOME
  # A machine without GNOME's compositor and portal cannot run the test at all: skipped (77).
  if ! command -v mutter >/dev/null || [ ! -x /usr/libexec/xdg-desktop-portal-gnome ]; then
    echo "wayland session: mutter and xdg-desktop-portal-gnome are not installed (scripts/deps.sh)" >&2
    exit 77
  fi
  unset WLR_BACKENDS WLR_LIBINPUT_NO_DEVICES WLR_RENDERER WLR_HEADLESS_OUTPUTS
  if [ "$QV_WAYLAND_DESKTOP" = gnome-shell ]; then
    # GNOME Shell on the same compositor: its top bar with the sharing indicator, its own
    # notifications. Without logind it runs only where it does not see systemd's seats
    # (session.sh hides them), and it needs a system bus: one of the session's own, with none
    # of the system's services on it.
    sed -e 's|<type>session</type>|<type>system</type>|' \
      -e "s|<listen>.*</listen>|<listen>unix:path=$XDG_RUNTIME_DIR/system_bus</listen>|" \
      "$QV_WAYLAND_BUS_CONFIG" >"$XDG_RUNTIME_DIR/system_bus.conf"
    dbus-daemon --nofork --config-file="$XDG_RUNTIME_DIR/system_bus.conf" >"$log/system_bus.log" 2>&1 &
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus
    await test -S "$XDG_RUNTIME_DIR/system_bus" || fail "the system bus did not start"
    # WirePlumber ends where it cannot watch logind's seats; only its Bluetooth part asks for them.
    mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
    echo 'bluez_monitor.properties["with-logind"] = false' \
      >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-no-logind.lua"
  fi
  start_pipewire
  if [ "$QV_WAYLAND_DESKTOP" = gnome-shell ]; then
    gnome-shell --headless --virtual-monitor 1280x720 --wayland --no-x11 >"$log/mutter.log" 2>&1 &
  else
    mutter --headless --virtual-monitor 1280x720 --wayland --no-x11 >"$log/mutter.log" 2>&1 &
  fi
  compositor=$!
  await have_socket || fail "mutter did not start"
  export WAYLAND_DISPLAY=$(socket)
  await has_name org.gnome.Mutter.RemoteDesktop || fail "mutter offers no remote desktop"
  [ "$QV_WAYLAND_PORTAL" = real ] && start_portal gnome /usr/libexec/xdg-desktop-portal-gnome -v
elif [ "$QV_WAYLAND_DESKTOP" = kde ]; then
  # KDE's compositor on its virtual backend with one 1280×720 output, and KDE's portal backend.
  # Debian's kwin_wayland carries a file capability (cap_sys_resource) that a container may
  # refuse to grant ("Operation not permitted"); a copy of the binary has none and runs the same.
  # Without a DRM render node it composites with QPainter. OpenGL (KWIN_COMPOSE=O2 with
  # LIBGL_ALWAYS_SOFTWARE=1: llvmpipe, surfaceless) starts too, but its screen cast of the monitor
  # sends no picture either: the virtual outputs never report a presented frame to it.
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  if ! command -v kwin_wayland >/dev/null ||
     [ ! -x /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde ]; then
    echo "wayland session: kwin-wayland and xdg-desktop-portal-kde are not installed (scripts/deps.sh)" >&2
    exit 77
  fi
  unset WLR_BACKENDS WLR_LIBINPUT_NO_DEVICES WLR_RENDERER WLR_HEADLESS_OUTPUTS
  mkdir -p "$HOME/bin"
  cp /usr/bin/kwin_wayland "$HOME/bin/kwin_wayland"
  start_pipewire
  QT_QPA_PLATFORM=offscreen "$HOME/bin/kwin_wayland" --virtual --width 1280 --height 720 \
    --no-lockscreen --no-global-shortcuts --socket wayland-0 >"$log/kwin.log" 2>&1 &
  compositor=$!
  await test -S "$XDG_RUNTIME_DIR/wayland-0" || fail "kwin_wayland did not start"
  export WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland
  # KDE's daemon watches the status notifier items, the icons Plasma shows in its system tray:
  # with it, the portal shows its sharing indicator there.
  kded5 >"$log/kded.log" 2>&1 &
  await has_name org.kde.StatusNotifierWatcher || fail "kded5 offers no status notifier watcher"
  [ "$QV_WAYLAND_PORTAL" = real ] &&
    start_portal kde /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
else
  sway -c "$HOME/.config/sway/config" >"$log/sway.log" 2>&1 &
  compositor=$!
  await have_socket || fail "sway did not start"
  export WAYLAND_DISPLAY=$(socket)
  export SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n1)
  await swaymsg -t get_outputs || fail "sway does not answer"
  [ "$(swaymsg -t get_outputs | grep -c '"name": "HEADLESS-')" = "$QV_WAYLAND_OUTPUTS" ] ||
    fail "sway has not $QV_WAYLAND_OUTPUTS outputs"
  start_pipewire
  [ "$QV_WAYLAND_PORTAL" = real ] && start_portal wlr /usr/libexec/xdg-desktop-portal-wlr -l DEBUG
fi

"$@"
status=$?
kill "$compositor" 2>/dev/null
exit "$status"
