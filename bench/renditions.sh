#!/usr/bin/env bash
# make_renditions on a 24-megapixel JPEG (6000 x 4000), whole process, against four chained
# `vips thumbnail` calls on that same file (one per rendition size and quality).
set -euo pipefail
build=${1:-build/h-raw}
out=$(mktemp -d /tmp/lumra-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT
src=${LUMRA_RENDITIONS_SOURCE:-/work/shared/testdata/jpeg/canon_eos_5d_mark_iii_22mp.jpg}
vips resize "$src" "$out/big.jpg[Q=90]" 1.0416667 >/dev/null
vipsheader "$out/big.jpg"
chain="vips thumbnail $out/big.jpg $out/d.jpg[Q=90] 1600 && vips thumbnail $out/big.jpg $out/ld.jpg[Q=78] 900"
chain="$chain && vips thumbnail $out/big.jpg $out/t.jpg[Q=85] 800 && vips thumbnail $out/big.jpg $out/lt.jpg[Q=72] 520"
hyperfine --warmup 2 --runs 15 \
    "$build/bench/bench_renditions --make $out/big.jpg $out" \
    "bash -c '$chain'"
