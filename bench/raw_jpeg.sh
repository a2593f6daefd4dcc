#!/usr/bin/env bash
# raw_to_jpeg per real RAW file, whole process each, against exiftool's JpgFromRaw extraction
# and LibRaw's thumbnail extractor (dcraw_emu 0.20 has no -e; simple_dcraw -e is its tool).
set -euo pipefail
build=${1:-build/h-raw}
raw=${LUMRA_RAW_DIR:-/work/shared/testdata/raw}
out=$(mktemp -d /tmp/lumra-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT
for f in nikon_d70s_jpeg_named.nef canon_eos_d30.crw; do
    cp "$raw/$f" "$out/$f"
    hyperfine -N --warmup 3 --runs 30 \
        "$build/bench/bench_raw_jpeg --convert $out/$f $out/ours.jpg" \
        "bash -c 'exiftool -b -JpgFromRaw $out/$f > $out/exiftool.jpg'" \
        "simple_dcraw -e $out/$f"
done
