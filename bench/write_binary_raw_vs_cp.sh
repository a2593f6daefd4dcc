#!/usr/bin/env bash
# write_binary_raw of a 200 MB body through lumra-invoke against cp followed by sync of the
# copy (the command syncs its file before giving it the name), whole process each; both
# replace an existing file in the same folder.
set -euo pipefail
build=${1:-build/default}
dir=$(mktemp -d /tmp/lumra-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
head -c 200000000 /dev/urandom > "$dir/body.bin"
hex=$(printf '%s' "$dir/out.bin" | od -An -tx1 | tr -d ' \n')
hyperfine --warmup 1 --runs 5 \
    "cp $dir/body.bin $dir/copy.bin && sync -d $dir/copy.bin" \
    "$build/lumra-invoke --header x-path=$hex --body $dir/body.bin write_binary_raw ''"
