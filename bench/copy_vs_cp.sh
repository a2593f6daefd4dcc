#!/usr/bin/env bash
# card_import_copy of 2 GB in 100 files between two folders, against cp -r followed by sync.
set -euo pipefail
build=${1:-build/default}
work=$(mktemp -d /var/tmp/lumra-copy-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/card/DCIM"
for i in $(seq -w 1 100); do head -c 20000000 /dev/urandom > "$work/card/DCIM/IMG_$i.CR3"; done
items=$(for f in "$work"/card/DCIM/*; do printf '{"source":"%s","dest":"%s/out/%s"},' "$f" "$work" "$(basename "$f")"; done)
printf '{"items":[%s]}' "${items%,}" > "$work/args.json"
hyperfine --runs 5 --prepare "rm -rf $work/out $work/cp; sync" \
    "cp -r $work/card/DCIM $work/cp && sync" \
    "$build/lumra-invoke card_import_copy \"\$(cat $work/args.json)\" > /dev/null 2>&1"
