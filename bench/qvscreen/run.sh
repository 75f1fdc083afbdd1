#!/usr/bin/env bash
# Screen helper: capture + scale + encode of a 1920x1080 monitor to 1600x900, against TurboJPEG
# encoding the same 1600x900 picture alone, both in this run on a private Xvfb. Writes RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
bin="$build/bench/qvscreen/qvscreen_bench"
[ -x "$bin" ] || ninja -C "$build" qvscreen_bench >/dev/null
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")" "$bin" --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/out.json"
python3 - "$work/out.json" "$here/RESULTS.md" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
med = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        med[b["run_name"]] = b
med = {k.replace("/process_time", "").replace("/real_time", ""): v for k, v in med.items()}
enc = med["BM_EncodeAlone"]["real_time"]
own = med["BM_HelperEncode"]["real_time"]
full = med["BM_CaptureScaleEncode"]["real_time"]
cs = med["BM_CaptureScale"]["real_time"]
full_cpu = med["BM_CaptureScaleEncode"]["cpu_time"]
jpeg = med["BM_EncodeAlone"].get("jpeg_bytes", 0)
with open(sys.argv[2], "w") as f:
    f.write("## Screen helper capture (QVScreen)\n\n")
    f.write("A 1920×1080 Xvfb monitor with a desktop-like picture: MIT-SHM capture, pointer, libyuv box\n")
    f.write("scaling to 1600×900 (the upper and lower halves of the rows on two threads at once), libyuv\n")
    f.write("conversion to JPEG YCbCr and TurboJPEG quality 72 from planes,\n")
    f.write("against TurboJPEG encoding the same 1600×900 BGRX picture alone (tjCompress2, 4:2:0, quality\n")
    f.write("72). Median of 15 repetitions of Google Benchmark, interleaved at random, wall time per frame.\n\n")
    f.write("| figure | value |\n|---|---|\n")
    f.write(f"| capture + scale + encode ÷ encode alone | {full/enc:.2f} (goal ≤ 1.5) |\n")
    f.write(f"| capture + scale ÷ encode alone | {cs/enc:.2f} |\n")
    f.write(f"| the helper's encoding (libyuv YCbCr, TurboJPEG from planes) ÷ encode alone | {own/enc:.2f} |\n")
    f.write(f"| one core used at 6 frames per second (CPU time of the whole process) | {full_cpu*6/10:.1f} % (goal < 5 %) |\n")
    f.write(f"| capture + scale + encode, CPU ms per frame, both threads | {full_cpu:.2f} |\n")
    f.write(f"| capture + scale + encode, ms per frame | {full:.2f} |\n")
    f.write(f"| encode alone, ms per frame | {enc:.2f} |\n")
    f.write(f"| JPEG size (encode alone) | {int(jpeg)} bytes |\n")
print(open(sys.argv[2]).read())
PY
