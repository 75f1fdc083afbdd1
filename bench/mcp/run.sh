#!/usr/bin/env bash
# MCP server benchmark: one "tools/call" request (line, "params" and "arguments" read, checks,
# reply) against a UTF-8 validation pass over the same line, at 1 KiB, 16 KiB and 65,000 bytes;
# medians of 7 repetitions. Writes bench/mcp/RESULTS.md.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bench/mcp/mcp_bench
json=$(mktemp /tmp/qv-bench-mcp.XXXXXX)
trap 'rm -f "$json"' EXIT
"$bin" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=json > "$json"
python3 - "$json" > "$here/RESULTS.md" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {b["run_name"].split("::")[-1]: b["real_time"] for b in runs
          if b.get("aggregate_name") == "median"}
sizes = [1024, 16384, 65000]
def ns(name, size): return median[f"{name}/{size}"]
print("## MCP server (`bench/mcp`)")
print()
print("One `tools/call` request served by `mcp::protocol::request` (the line, \"params\" and")
print("\"arguments\" read, the checks, the reply) against one UTF-8 validation pass over the same")
print("line, the least any server must do with it. Median of 7 repetitions, same run.")
print()
print("| line size | request / UTF-8 pass (time ratio) |")
print("|---|---|")
for s in sizes:
    print(f"| {s} bytes | {ns('BM_Request', s) / ns('BM_Utf8Scan', s):.2f} |")
per_byte = (ns('BM_Request', 65000) / 65000) / (ns('BM_Request', 1024) / 1024)
print()
print(f"Cost per byte of a 65,000-byte request over a 1,024-byte one: {per_byte:.2f} (1.00 is linear).")
PY
cat "$here/RESULTS.md"
