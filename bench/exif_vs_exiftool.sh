#!/bin/sh
# Whole-process EXIF scan of a 2,000-file card made from the sample camera files (links in a
# temporary folder): our reader on each file's first 128 KiB against exiftool -fast2.
# Usage: bench/exif_vs_exiftool.sh [build folder]   (default build/default)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
data=$here/../shared/testdata
card=$(mktemp -d /tmp/lumra-exif-card-XXXXXX)
trap 'rm -rf "$card"' EXIT
set -- $(find "$data/raw" "$data/jpeg" -type f | sort)
n=$#
i=0
while [ $i -lt 2000 ]; do
    idx=$((i % n + 1))
    eval "src=\${$idx}"
    ext=${src##*.}
    ln -s "$src" "$card/IMG_$(printf %04d $i).$ext"
    i=$((i + 1))
done
hyperfine -i --warmup 1 --runs 3 \
    "$build/bench/bench_exif --scan $card" \
    "exiftool -fast2 -q -q -DateTimeOriginal -r $card > /dev/null"
