#!/usr/bin/env bash
# read_file_raw of a 200 MB file through lumra-invoke against cat, whole process each.
set -euo pipefail
build=${1:-build/default}
file=$(mktemp /tmp/lumra-bench-XXXXXX.bin)
trap 'rm -f "$file"' EXIT
head -c 200000000 /dev/urandom > "$file"
args="{\"path\":\"$file\"}"
hyperfine --warmup 2 --runs 10 \
    "cat $file > /dev/null" \
    "$build/lumra-invoke --raw-out /dev/null read_file_raw '$args'"
