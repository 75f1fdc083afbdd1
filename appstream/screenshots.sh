#!/usr/bin/env bash
# The screenshots software centres show, cut out of the window tests' own screenshots (the window
# sits at the top left of the tests' display, 640 by 600 pixels):
#   appstream/screenshots.sh BUILD_DIR    after `ctest -R 'app_gui_invite|e2e_two_windows'`
set -euo pipefail
shots=$1/tests/app/shots
out=$(dirname "$0")/screenshots
mkdir -p "$out"
cut() { /usr/bin/convert "$shots/$1" -crop 640x600+0+0 +repage -strip "PNG24:$out/$2"; }
cut invite/code.png invite.png
cut two-windows/technician-connected.png technician.png
