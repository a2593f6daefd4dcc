#!/usr/bin/env bash
# The first scan of a card in a fresh process, its scan cache on disk, beside
# find -printf '%p %s %T@\n' over the same tree, all in one run:
#   - whole process at 1,000 and 10,000 files, and the cost of each further file;
#   - once started: each tool less an idle run of itself over an empty folder (for
#     lumra-invoke a scan, so that its runtime and pools are started as for a card);
#   - peak memory of the 10,000-file scan above an idle run, beside the cache file's size.
# The cards are hard links onto copies of the sample camera files.
# With BEFORE set to another build folder, its lumra-invoke runs in the same runs too, so a
# change is measured beside the build it changes (its answers are compared byte for byte).
set -euo pipefail
build=${1:-build/default}
data=${LUMRA_TESTDATA:-$(dirname "$0")/../../shared/testdata}
invoke=$(realpath "$build/lumra-invoke")
work=$(mktemp -d /tmp/lumra-first-scan-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/src" "$work/empty"
cp "$data"/jpeg/*.jpg "$data"/jpeg/other/* "$data"/raw/* "$work/src/"
mapfile -t sources < <(find "$work/src" -type f | sort)

make_card() {  # count folder
    local n=$1 card=$2 i d src
    for ((i = 0; i < n; i++)); do
        d=$((100 + i / 100))
        mkdir -p "$card/DCIM/${d}CARD"
        src=${sources[$((i % ${#sources[@]}))]}
        ln "$src" "$card/DCIM/${d}CARD/$(printf 'IMG_%05d' "$i").${src##*.}"
    done
    # The pre-scan of a first scan fills the cache file; the runs below find it on disk.
    printf '{"path":"%s"}' "$card" >"$card.json"
    "$invoke" --linger 600 card_import_scan "@$card.json" >/dev/null 2>&1
}

for n in 1000 10000; do make_card "$n" "$work/card$n"; done
printf '{"path":"%s"}' "$work/empty" >"$work/empty.json"
find_cmd="find %s -printf '%%p %%s %%T@\\n'"
# shellcheck disable=SC2059
hyperfine -N --warmup 3 --runs 30 --output=null --export-json "$work/times.json" \
    "$invoke card_import_scan @$work/empty.json" \
    "$(printf "$find_cmd" "$work/empty")" \
    "$invoke card_import_scan @$work/card1000.json" \
    "$(printf "$find_cmd" "$work/card1000")" \
    "$invoke card_import_scan @$work/card10000.json" \
    "$(printf "$find_cmd" "$work/card10000")" 2>/dev/null |
    grep -E '^(Benchmark|  Time)' || true

if [[ -n ${BEFORE:-} ]]; then
    before=$(realpath "$BEFORE/lumra-invoke")
    for n in 1000 10000; do
        cmp <("$before" card_import_scan "@$work/card$n.json" 2>/dev/null) \
            <("$invoke" card_import_scan "@$work/card$n.json" 2>/dev/null) ||
            echo "the answers at $n files differ"
    done
    # shellcheck disable=SC2059
    hyperfine -N --warmup 3 --runs 30 --output=null \
        "$before card_import_scan @$work/empty.json" "$invoke card_import_scan @$work/empty.json" \
        "$before card_import_scan @$work/card1000.json" "$invoke card_import_scan @$work/card1000.json" \
        "$before card_import_scan @$work/card10000.json" "$invoke card_import_scan @$work/card10000.json" \
        "$(printf "$find_cmd" "$work/card10000")" 2>/dev/null | grep -E '^(Benchmark|  Time)' || true
    echo "peak KiB before: $(/usr/bin/time -f %M "$before" card_import_scan "@$work/card10000.json" 2>&1 >/dev/null | tail -1)," \
        "idle $(/usr/bin/time -f %M "$before" card_import_scan "@$work/empty.json" 2>&1 >/dev/null | tail -1)"
fi

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
idle=$(peak_kib "$invoke" card_import_scan "@$work/empty.json")
scan=$(peak_kib "$invoke" card_import_scan "@$work/card10000.json")
cache=$(find "$TMPDIR" -name '*.scan.json' -size +1000k -printf '%s\n' | head -1)

python3 - "$work/times.json" "$idle" "$scan" "$cache" <<'EOF'
import json, sys
r = [x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"]]
idle_l, idle_f, l1k, f1k, l10k, f10k = r
print(f"idle: lumra-invoke {idle_l:.1f} ms, find {idle_f:.1f} ms")
for n, l, f in ((1000, l1k, f1k), (10000, l10k, f10k)):
    print(f"{n:>6} files, whole process: scan {l:.1f} ms, find {f:.1f} ms ({l / f:.2f}x); "
          f"once started: scan {l - idle_l:.1f} ms, find {f - idle_f:.1f} ms "
          f"({(l - idle_l) / max(f - idle_f, 0.01):.2f}x)")
print(f"per further file: scan {(l10k - l1k) / 9000 * 1000:.2f} us, "
      f"find {(f10k - f1k) / 9000 * 1000:.2f} us")
idle_kib, scan_kib, cache = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f"peak memory, 10,000 files: {scan_kib} KiB, idle {idle_kib} KiB, above idle "
      f"{scan_kib - idle_kib} KiB = {(scan_kib - idle_kib) * 1024 / cache:.2f}x the cache file "
      f"({cache / 1024:.0f} KiB)")
EOF
