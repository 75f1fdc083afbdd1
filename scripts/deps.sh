#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential make file git curl cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev googletest libgtest-dev
  libgmock-dev libbenchmark-dev libssl-dev openssl libx11-dev libxext-dev libxtst-dev libxrandr-dev
  libxdamage-dev libturbojpeg0-dev libyuv-dev libgtk-3-dev xvfb xdotool x11-utils
  x11-xserver-utils imagemagick chromium socat nginx wrk iperf3 cups pkexec policykit-1 iproute2
  dbus procps psmisc vde2 nftables valgrind haproxy
  at-spi2-core python3-pyatspi python3-gi gir1.2-gtk-3.0 desktop-file-utils
  libwayland-dev wayland-protocols libxkbcommon-dev libpipewire-0.3-dev libspa-0.2-dev
  libgtk-layer-shell-dev libsodium-dev libx264-dev libavcodec-dev libavutil-dev
  sway swaybg grim pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
)
# Tests on a real GNOME desktop: mutter headless with GNOME's own portal and GStreamer's PipeWire source.
packages+=(mutter gnome-shell xdg-desktop-portal-gnome gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-good)

missing=()
# Node.js may come from elsewhere than Debian; only a machine without it takes Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q
  apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
fi

# Test tools from npm (browser driver, MCP client), pinned by the lock file.
if [ -f tests/package.json ]; then
  if [ ! -f tests/node_modules/.package-lock.json ] ||
     [ tests/package-lock.json -nt tests/node_modules/.package-lock.json ]; then
    (cd tests && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
