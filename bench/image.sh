#!/usr/bin/env bash
# Decode and fit a 24-megapixel JPEG into 1600 px: bench_image in-process, then the whole
# process against vipsthumbnail -s 1600 on the same file. Usage: bench/image.sh BUILD_DIR
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")/.." && pwd)
src="$here/../shared/testdata/jpeg/canon_eos_5d_mark_iii_22mp.jpg"
big=${LUMRA_BENCH_JPEG:-/tmp/lumra-bench-24mp.jpg}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# 5760 x 3840 scaled to 6000 x 4000, kept out of the repository.
if [ ! -s "$big" ]; then
    vips resize "$src" "$big[Q=92]" 1.0416667
fi
vipsheader "$big"

LUMRA_BENCH_JPEG="$big" "$build/bench/bench_image"
hyperfine --warmup 3 --runs 30 --export-json "$out/runs.json" \
    -n lumra "$build/bench/bench_image --once $big $out/lumra.jpg" \
    -n vipsthumbnail "vipsthumbnail -s 1600 $big -o $out/vips.jpg[Q=75]" \
    -n vipsthumbnail-1thread "env VIPS_CONCURRENCY=1 vipsthumbnail -s 1600 $big -o $out/vips1.jpg[Q=75]"
python3 - "$out/runs.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command'][:24]:<24} median {r['median'] * 1000:7.1f} ms  min {r['min'] * 1000:7.1f} ms")
PY
vipsheader "$out/lumra.jpg" "$out/vips.jpg"
