#!/usr/bin/env bash
# From the scan of a 2,000-file card to its first scan-update event, cold caches, against
# find over the same tree. The card is hard links onto copies of the sample camera files.
set -euo pipefail
build=${1:-build/default}
data=${LUMRA_TESTDATA:-$(dirname "$0")/../../shared/testdata}
work=$(mktemp -d /tmp/lumra-scan-latency-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/card/DCIM"
cp "$data"/jpeg/*.jpg "$data"/raw/* "$work/src/" 2>/dev/null || true
mapfile -t sources < <(find "$work/src" -type f)
for i in $(seq 0 1999); do
    d=$((100 + i / 200))
    mkdir -p "$work/card/DCIM/${d}CARD"
    src=${sources[$((i % ${#sources[@]}))]}
    ln "$src" "$work/card/DCIM/${d}CARD/$(printf 'IMG_%04d' "$i").${src##*.}"
done
first_update() {
    export TMPDIR="$work/tmp-$1"
    mkdir -p "$TMPDIR"
    local start end
    start=$(date +%s%N)
    "$build/lumra-invoke" --linger 120 card_import_scan "{\"path\":\"$work/card\"}" 2>&1 >/dev/null |
        while IFS= read -r line; do
            case $line in *scan-update*) end=$(date +%s%N); echo $(( (end - start) / 1000000 )); break ;; esac
        done
}
echo "first scan-update (ms), five cold runs: $(for r in 1 2 3 4 5; do first_update $r; done | tr '\n' ' ')"
hyperfine -N --warmup 1 --runs 10 "find $work/card -type f"
