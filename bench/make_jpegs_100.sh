#!/usr/bin/env bash
# card_import_make_jpegs over 100 RAW files (the sample RAW files in turn), through each
# lumra-invoke given, side by side in one hyperfine run, with exiftool -b -JpgFromRaw per file:
#   bench/make_jpegs_100.sh build/default/lumra-invoke [other/lumra-invoke ...]
set -euo pipefail
data=${LUMRA_TESTDATA:-$(dirname "$0")/../../shared/testdata}
work=$(mktemp -d /var/tmp/lumra-jpegs100-XXXXXX)
trap 'rm -rf "$work"' EXIT
mapfile -t raws < <(find "$data/raw" -type f | sort)
mkdir -p "$work/raws"
items=""
for i in $(seq 1 100); do
    f=${raws[$((i % ${#raws[@]}))]}
    b=$(basename "$f")
    cp -l "$f" "$work/raws/$i-$b" 2>/dev/null || cp "$f" "$work/raws/$i-$b"
    items+=$(printf '{"source":"%s","dest":"%s/out/%s.jpg"},' "$work/raws/$i-$b" "$work" "$i")
done
printf '{"items":[%s]}' "${items%,}" > "$work/args.json"
ls "$work/raws" > "$work/list"
commands=()
for invoke in "$@"; do
    commands+=("$invoke card_import_make_jpegs \"\$(cat $work/args.json)\" > /dev/null 2>&1")
done
commands+=("while read -r f; do exiftool -b -JpgFromRaw \"$work/raws/\$f\" > $work/ex/\$f.jpg; done < $work/list")
hyperfine --runs 5 --warmup 1 --prepare "rm -rf $work/out $work/ex; mkdir -p $work/out $work/ex" "${commands[@]}"
