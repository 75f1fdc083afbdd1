#!/usr/bin/env bash
# H.264 against JPEG on the same 1920x1080 terminal pictures, both measured in this run: CPU time
# of the whole process per frame (libx264's slice threads included) for a scrolling terminal and
# for typing, bytes per frame, and decoding for context. Median of 9 repetitions of Google
# Benchmark, interleaved at random. Writes bench/video/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
bin="$build/bench/video/video_bench"
[ -x "$bin" ] || ninja -C "$build" video_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null >"$out"
python3 - "$out" "$here/RESULTS.md" <<'PY'
import datetime, json, os, sys
data = json.load(open(sys.argv[1]))
med = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        med[b["run_name"].replace("/process_time", "").replace("/real_time", "")] = b
def cpu(name): return med[name]["cpu_time"]
def wall(name): return med[name]["real_time"]
def size(name): return med[name]["bytes_per_frame"]
rows = []
for seq, label in (("Scroll", "scrolling terminal, 3 lines a frame"), ("Typing", "typing, one letter a frame")):
    j, v = f"BM_Jpeg<{seq}>", f"BM_Video<{seq}>"
    rows.append(f"| {label} | {cpu(v):.2f} ms | {cpu(j):.2f} ms | {cpu(v)/cpu(j):.2f} "
                f"| {wall(v):.2f} ms | {wall(j):.2f} ms | {size(v):.0f} | {size(j):.0f} | {size(v)/size(j):.4f} |")
dv, dj = "BM_VideoDecodeScroll", "BM_JpegDecodeScroll"
with open(sys.argv[2], "w") as f:
    f.write("## Video encoding (`bench/video`)\n\n")
    f.write("H.264 (`VideoEncoder`: libx264 superfast, zerolatency, slice threads, CRF 23 under a\n")
    f.write("4000 kbit/s cap planned for 30 frames a second) against the helper's JPEG `Encoder`\n")
    f.write("(libyuv YCbCr, TurboJPEG quality 72) on the same 1920×1080 terminal pictures of 8×16\n")
    f.write("glyphs, both in this run; the video encoder past its key frame and the frames that sharpen\n")
    f.write("it. CPU: user + system time of the whole process per frame; median of 9 repetitions of\n")
    f.write("Google Benchmark, interleaved at random.\n\n")
    f.write("| sequence | H.264 CPU | JPEG CPU | ratio | H.264 wall | JPEG wall | H.264 bytes/frame | JPEG bytes/frame | bytes ratio |\n")
    f.write("|---|---|---|---|---|---|---|---|---|\n")
    f.write("\n".join(rows) + "\n\n")
    f.write(f"Decoding the scrolling sequence (the viewer's side): H.264 {cpu(dv):.2f} ms, JPEG "
            f"{cpu(dj):.2f} ms of CPU a frame, ratio {cpu(dv)/cpu(dj):.2f}.\n\n")
    f.write(f"Measured {datetime.date.today().isoformat()} on {os.cpu_count()} cores.\n")
print(open(sys.argv[2]).read())
PY
