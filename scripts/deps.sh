#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks; quick when all is there.
#   scripts/deps.sh [run] [build] [test]
# Three sets, any of them (all three when none is named):
#   run    what the programs call at run time beyond their libraries: nothing of it starts a
#          service or listens on the network
#   build  the compilers, tools and libraries that build the programs and make the packages
#   test   what the tests and benchmarks use besides: test frameworks, the sanitizer runtime,
#          displays, a browser, servers to measure against (nginx, haproxy, cups: installing these
#          starts them on a machine that runs systemd), namespaces, package checkers, and the npm
#          test tools
set -euo pipefail
cd "$(dirname "$0")/.."

run=(
  pkexec policykit-1 dbus procps iproute2
)
build=(
  build-essential dpkg-dev make file git curl gzip cmake ninja-build pkg-config
  libssl-dev libx11-dev libxext-dev libxtst-dev libxrandr-dev libxdamage-dev libturbojpeg0-dev
  libyuv-dev libgtk-3-dev libwayland-dev wayland-protocols libxkbcommon-dev libpipewire-0.3-dev
  libspa-0.2-dev libgtk-layer-shell-dev libsodium-dev libx264-dev libavcodec-dev libavutil-dev
)
# The shared clipboard: X selection owner changes (XFixes).
build+=(libxfixes-dev)
test=(
  clang clang-format libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  openssl xvfb xdotool x11-utils x11-xserver-utils imagemagick chromium socat nginx wrk iperf3
  cups psmisc vde2 nftables valgrind haproxy
  at-spi2-core python3-pyatspi python3-gi gir1.2-gtk-3.0 desktop-file-utils
  sway swaybg grim pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  lintian systemd systemd-container groff-base appstream
)
# The programs' text catalogues: msgfmt at build time, xgettext in the catalogues' test.
build+=(gettext)
# The tests run the programs in English and in Italian: both locales, generated below.
test+=(locales)
# Chromium's own texts in other languages: without them it speaks only English, and so does the
# extension, which follows it.
test+=(chromium-l10n)
# A light window manager that frames windows, for the dialogs' tests under a real one.
test+=(openbox)
# Copy and paste as a person's programs do, on X (xclip) and on a wlroots desktop (wl-clipboard).
test+=(xclip wl-clipboard)
# Tests on a real GNOME desktop: mutter headless with GNOME's own portal and GStreamer's PipeWire source.
test+=(mutter gnome-shell xdg-desktop-portal-gnome gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-good)
# Tests on KDE Plasma: kwin's virtual backend with KDE's own portal and the QML its dialogs load.
test+=(kwin-wayland xdg-desktop-portal-kde kded5 qtwayland5 plasma-workspace qml-module-org-kde-kirigami2
  qml-module-qtquick-controls2 qml-module-qtquick-layouts qml-module-qtquick-window2
  qml-module-qtquick-templates2 qml-module-org-kde-pipewire qml-module-qtgraphicaleffects)

sets=("$@")
((${#sets[@]})) || sets=(run build test)
packages=()
npm_tools=
locales_wanted=
for set in "${sets[@]}"; do
  case $set in
    run) packages+=("${run[@]}") ;;
    build) packages+=("${build[@]}") ;;
    test)
      packages+=("${test[@]}")
      npm_tools=yes
      locales_wanted=yes
      # Node.js may come from elsewhere than Debian; only a machine without it takes Debian's.
      if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        packages+=(nodejs npm)
      fi
      ;;
    *) echo "deps: unknown set '$set' (run, build, test)" >&2; exit 2 ;;
  esac
done

missing=()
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

# The locales the tests run the programs in.
if [ -n "$locales_wanted" ]; then
  generate=
  for l in en_US it_IT; do
    locale -a | grep -qx "$l.utf8" && continue
    grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" >>/etc/locale.gen
    generate=yes
  done
  if [ -n "$generate" ]; then
    echo "deps: generating the locales en_US.UTF-8 and it_IT.UTF-8"
    locale-gen >/dev/null
  fi
fi

# Test tools from npm (browser driver, MCP client), pinned by the lock file.
if [ -n "$npm_tools" ] && [ -f tests/package.json ]; then
  if [ ! -f tests/node_modules/.package-lock.json ] ||
     [ tests/package-lock.json -nt tests/node_modules/.package-lock.json ]; then
    (cd tests && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# promtool checks the relay's metrics text in the tests. Debian has it only in the prometheus
# package, whose installation would also start a Prometheus server; the tool alone is unpacked
# from that package into .cache/tools instead.
if [ ! -x .cache/tools/usr/bin/promtool ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download -q prometheus) &&
    dpkg-deb -x "$tmp"/prometheus_*.deb "$tmp/unpacked" &&
    mkdir -p .cache/tools/usr/bin &&
    cp "$tmp/unpacked/usr/bin/promtool" .cache/tools/usr/bin/promtool
  rm -rf "$tmp"
fi
