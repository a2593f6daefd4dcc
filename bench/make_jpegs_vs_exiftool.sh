#!/usr/bin/env bash
# card_import_make_jpegs over the sample RAW files against exiftool -b -JpgFromRaw run per file.
set -euo pipefail
build=${1:-build/default}
data=${LUMRA_TESTDATA:-$(dirname "$0")/../../shared/testdata}
work=$(mktemp -d /tmp/lumra-jpegs-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mapfile -t raws < <(find "$data/raw" -type f | sort)
items=$(for f in "${raws[@]}"; do b=$(basename "$f"); printf '{"source":"%s","dest":"%s/out/%s.jpg"},' "$f" "$work" "${b%.*}"; done)
printf '{"items":[%s]}' "${items%,}" > "$work/args.json"
printf '%s\n' "${raws[@]}" > "$work/list"
echo "${#raws[@]} RAW files"
hyperfine --runs 5 --prepare "rm -rf $work/out $work/ex; mkdir -p $work/out $work/ex" \
    "$build/lumra-invoke card_import_make_jpegs \"\$(cat $work/args.json)\" > /dev/null 2>&1" \
    "while read -r f; do exiftool -b -JpgFromRaw \"\$f\" > $work/ex/\$(basename \"\$f\").jpg; done < $work/list"
