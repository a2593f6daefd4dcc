#!/usr/bin/env bash
# Peak memory of the card copy over 10 and 10,000 files and of the JPEG making over 10 and
# 1,000 RAW files (the program and its RAW workers together), in one process each through
# bench_card_memory; then the copy over 10 and 1,000 files through each lumra-invoke given
# (this build's and, for comparison, another's):
#   bench/memory_flat.sh build/default [other/lumra-invoke ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${LUMRA_TESTDATA:-$here/../../shared/testdata}
build=${1:-build/default}
shift || true
work=$(mktemp -d /var/tmp/lumra-memory-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/card" "$work/raws"
head -c 139000 /dev/urandom > "$work/card/seed"
for i in $(seq 1 10000); do ln "$work/card/seed" "$work/card/IMG_$i.CR3"; done
raws=(kodak_c330.raw canon_550d_magiclantern.dng canon_eos_d30.crw nikon_d70s_jpeg_named.nef)
for r in "${raws[@]}"; do cp "$data/raw/$r" "$work/raws/$r"; done
for i in $(seq 1 1000); do r=${raws[$((i % 4))]}; ln "$work/raws/$r" "$work/raws/$i-$r"; done

echo "== $build/bench/bench_card_memory"
for n in 10 10000; do
    rm -rf "$work/out"
    printf 'copy %-6s ' "$n"
    "$here/peak_rss.py" "$build/bench/bench_card_memory" copy "$n" "$work/card" "$work/out"
done
for n in 10 1000; do
    rm -rf "$work/jpegs"; mkdir -p "$work/jpegs"
    printf 'jpegs %-5s ' "$n"
    "$here/peak_rss.py" "$build/bench/bench_card_memory" jpegs "$n" "$work/raws" "$work/jpegs"
done

for invoke in "$build/lumra-invoke" "$@"; do
    echo "== $invoke card_import_copy"
    for n in 10 1000; do
        list=""
        for i in $(seq 1 "$n"); do list+="{\"source\":\"$work/card/IMG_$i.CR3\",\"dest\":\"$work/o/$i\"},"; done
        rm -rf "$work/o"
        printf 'copy %-6s ' "$n"
        "$here/peak_rss.py" "$invoke" card_import_copy "{\"items\":[${list%,}]}"
    done
done
