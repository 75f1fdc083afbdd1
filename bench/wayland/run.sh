#!/usr/bin/env bash
# Wayland benchmarks, each inside the test desktop of tests/wayland/session.sh (sway headless):
#  - capture: the portal's stream (its stand-in streaming a changing 1920×1080 picture through
#    PipeWire) scaled to 1600×900 and encoded, against encoding alone, CPU per frame;
#  - text: a 128-character text of accented letters and emoji through the virtual keyboard,
#    against plain ASCII, wall time per text, with a GTK window on the one output receiving;
#  - capture on GNOME's real stream (mutter headless, GNOME's portal; gnome_capture.py), the same
#    figures;
#  - the same two texts on GNOME (mutter headless, GNOME's portal) through the portal's remote
#    desktop, carried out by the screen helper (gnome_text.py), in the same run.
# Writes bench/wayland/RESULTS.md.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ninja -C "$build" wayland_capture_bench wayland_text_bench wayland_portal_double wayland_recorder \
  QVScreen >/dev/null
work=$(mktemp -d /tmp/qv-bench-wayland.XXXXXX)
chmod 0777 "$work"
trap 'rm -rf "$work"' EXIT

# Inside each desktop: `start PROGRAM ARG…` runs a program in the background with a standard
# input that stays open until `finish` closes it (its end of input ends it) and waits for it.
helpers='
  start() { mkfifo "$work/in"; "$@" < "$work/in" & pid=$!; exec 4> "$work/in"; }
  finish() { exec 4>&-; wait "$pid"; rm -f "$work/in"; }'

QV_WAYLAND_PORTAL=none "$root/tests/wayland/session.sh" bash -c "$helpers"'
  build=$1 work=$2
  start "$build/tests/wayland/wayland_portal_double" --busy > "$work/portal.out"
  for _ in $(seq 100); do grep -q ready "$work/portal.out" 2>/dev/null && break; sleep 0.1; done
  "$build/bench/wayland/wayland_capture_bench" > "$work/capture.out"
  status=$?
  finish
  exit $status' _ "$build" "$work"

QV_WAYLAND_OUTPUTS=1 "$root/tests/wayland/session.sh" bash -c "$helpers"'
  build=$1 work=$2
  GDK_BACKEND=wayland start "$build/tests/wayland/wayland_recorder" qv-receiver > /dev/null 2>&1
  sleep 1
  "$build/bench/wayland/wayland_text_bench" --benchmark_repetitions=7 --benchmark_min_time=0.3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv > "$work/text.csv" 2>/dev/null
  status=$?
  finish
  exit $status' _ "$build" "$work"

QV_WAYLAND_DESKTOP=gnome "$root/tests/wayland/session.sh" /usr/bin/python3 \
  "$here/gnome_capture.py" "$build" "$root" > "$work/gnome.out"
QV_WAYLAND_DESKTOP=gnome "$root/tests/wayland/session.sh" /usr/bin/python3 \
  "$here/gnome_text.py" "$build" "$root" > "$work/portal.out"

value() { awk -v n="$1" '$1 == n {print $2}' "$work/capture.out"; }
full=$(value capture_scale_encode); alone=$(value encode_alone); size=$(value size)
grab=$(value capture_scale); helper=$(value helper_encode)
median() { awk -F, -v n="\"$1/real_time_median\"" '$1 == n {print $3}' "$work/text.csv"; }
ascii=$(median BM_TextAscii); accented=$(median BM_TextItalianEmoji)
portal_value() { awk -v n="$1" '$1 == n {print $2}' "$work/portal.out"; }
gnome_value() { awk -v n="$1" '$1 == n {print $2}' "$work/gnome.out"; }
gnome_full=$(gnome_value capture_scale_encode); gnome_alone=$(gnome_value encode_alone)
gnome_grab=$(gnome_value capture_scale); gnome_size=$(gnome_value size)
portal_ascii=$(portal_value portal_ascii); portal_accented=$(portal_value portal_accented)
[ -n "$full" ] && [ -n "$alone" ] && [ -n "$grab" ] && [ -n "$helper" ] && [ -n "$ascii" ] && [ -n "$accented" ] &&
  [ -n "$portal_ascii" ] && [ -n "$portal_accented" ] && [ -n "$gnome_full" ] && [ -n "$gnome_alone" ] ||
  { echo "benchmark produced no figures" >&2; exit 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
fmt() { awk -v v="$1" 'BEGIN {printf "%.2f", v}'; }
cat > "$here/RESULTS.md" <<MD
## Wayland (\`bench/wayland\`)

On sway's headless backend (pixman renderer), in the test desktop of \`tests/wayland/session.sh\`.

Capture: the desktop portal's stream (the tests' stand-in for the portal, streaming a
desktop-like ${size} picture that changes in every buffer, 30 a second, through the PipeWire
server; the real portal starts no stream on this renderer), the newest buffer box-scaled
straight to 1600×900 and encoded with the helper's encoder (libyuv YCbCr, TurboJPEG quality 72
from planes), against TurboJPEG encoding the same 1600×900 picture alone (tjCompress2, quality
72, 4:2:0). CPU time of the whole process per frame (the PipeWire thread included), over 30
frames, median of 15 alternating rounds.

| figure | value |
|---|---|
| capture + scale + encode ÷ encode alone | $(ratio "$full" "$alone") (goal ≤ 1.5) |
| capture + scale ÷ encode alone | $(ratio "$grab" "$alone") |
| the helper's encoding (libyuv YCbCr, TurboJPEG from planes) ÷ encode alone | $(ratio "$helper" "$alone") |
| capture + scale + encode, ms of CPU per frame | $(fmt "$full") |
| encode alone, ms of CPU per frame | $(fmt "$alone") |

On GNOME (mutter headless without a GPU, xdg-desktop-portal-gnome, the stream in shared memory),
its real stream of a ${gnome_size} monitor showing a full-screen window that changes 30 times a
second, shared as a controlled session's remote desktop; the same figures (the picture is sent at
its own size, so the scaling is a copy).

| figure | value |
|---|---|
| capture + scale + encode ÷ encode alone | $(ratio "$gnome_full" "$gnome_alone") |
| capture + scale ÷ encode alone | $(ratio "$gnome_grab" "$gnome_alone") |
| capture + scale + encode, ms of CPU per frame | $(fmt "$gnome_full") |
| encode alone, ms of CPU per frame | $(fmt "$gnome_alone") |

Text: one text of 128 characters through \`input::platform::desktop\` and the virtual keyboard,
to a GTK window on the only output; the accented text uploads its own keymap every time (a
plain letter is typed between texts, untimed). Median of 7 repetitions, wall time per text
until the compositor has handled every request.

| text of 128 characters | median per text | ratio to plain ASCII | target |
|---|---|---|---|
| plain ASCII letters (baseline) | $(fmt "$ascii") ms | 1.00 | |
| Italian accented letters and emoji | $(fmt "$accented") ms | $(ratio "$accented" "$ascii") | at most 100 ms and 1.5 |

The same texts on GNOME (mutter headless, xdg-desktop-portal-gnome), through the portal's remote
desktop: the screen helper carries out the event lines QVCore hands it, two portal calls a
character on the keyboard map (its keysym pressed and released), Control+Shift+U, the code
point's hexadecimal digits and a space for the others (è, emoji). Time from the first line to
the helper's "INPUT 1" (every call answered by the portal), median of 7, against the wlroots
keyboard's plain ASCII above, in the same run. Each call waits for the portal's answer before
the next goes out: xdg-desktop-portal carries out every method call on a worker thread of its
own, so calls sent ahead reach the compositor out of order (a text typed that way arrives
garbled). The keyboard map is asked once per character and action.

| text of 128 characters | median per text | ratio to the wlroots keyboard's ASCII |
|---|---|---|
| plain ASCII letters, portal | $(fmt "$portal_ascii") ms | $(ratio "$portal_ascii" "$ascii") |
| Italian accented letters and emoji, portal | $(fmt "$portal_accented") ms | $(ratio "$portal_accented" "$ascii") |
MD
cat "$here/RESULTS.md"
