#!/bin/sh
# Card scan figures beside the reference tools, in one run:
#   warm scan of 10,000 files      vs  find ROOT -type f -printf '%p %s %T@\n'
#   build_card_file (2,000 heads)  vs  bare 128 KiB reads of the same files
#   240-pixel thumbnail of 24 MP   vs  vipsthumbnail -s 240
set -eu
build=${1:-build/default}
"$build/bench/bench_scan" --benchmark_min_time=1
base=/tmp/lumra-bench-scan
hyperfine -N --warmup 3 --runs 20 "find $base/tree -type f -printf '%p %s %T@\n'" --output=null
hyperfine -N --warmup 2 --runs 15 "vipsthumbnail -s 240 -o /tmp/lumra-bench-scan/vt.jpg $base/24mp.jpg"
