#!/bin/sh
# Decoding the 1 MB interface script: the asset table's get (in process) beside the brotli
# command on the same stored stream (whole process, via hyperfine), in one run.
# usage: bench/context_brotli.sh [BUILD_DIR]   (default build/default)
set -eu
build=${1:-build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_context" --write-script="$work"
brotli -d -c "$work/index.js.br" | cmp - "$work/index.js"
size=$(stat -c %s "$work/index.js")
stored=$(stat -c %s "$work/index.js.br")
echo "script: $size bytes, stored: $stored bytes"
hyperfine -N --warmup 5 --runs 50 --export-json "$work/h.json" \
    --output=pipe "brotli -d -c $work/index.js.br" >/dev/null
median=$(sed -n 's/.*"median": \([0-9.e-]*\).*/\1/p' "$work/h.json" | head -n 1)
awk -v s="$size" -v t="$median" 'BEGIN { printf "brotli command: median %.3f ms, %.1f MB/s\n", t * 1000, s / t / 1e6 }'
"$build/bench/bench_context" --benchmark_filter=AssetGet1MB
