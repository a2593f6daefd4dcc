#!/bin/sh
# Whole-process culling figures, side by side with the reference tools in one run:
#   1. cold analysis of 100 camera JPEGs (the sample photos under new names) through
#      lumra-invoke cull_analyze, against vipsthumbnail -s 1600 over the same files plus the
#      detector's bare forward time for 100 previews (bench_faces BM_BareForward/2);
#   2. warm analysis (everything cached) of the same 100: milliseconds per photo;
#   3. cull_shot_times over 2,000 files against exiftool -fast2 -DateTimeOriginal;
#   4. faces_thumbs for 50 faces against vips crop plus vips resize per face.
# Usage: bench/cull_vs_reference.sh [build folder]   (default build/default)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
data=$here/../shared/testdata
invoke=$build/lumra-invoke
[ -x "$invoke" ] || invoke=$(find "$build" -name lumra-invoke -type f -perm -u+x | head -n1)
work=$(mktemp -d /tmp/lumra-cull-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp LUMRA_YUNET_MODEL=$data/models/face_detection_yunet_2023mar.onnx
mkdir -p "$TMPDIR" "$work/p" "$work/s" "$work/vips"

# 100 camera JPEGs: the sample photos copied under new names, so each is a photo of its own.
set -- $(find "$data/jpeg" -maxdepth 1 -name '*.jpg' | sort)
n=$#
i=0
while [ $i -lt 100 ]; do
    idx=$((i % n + 1))
    eval "src=\${$idx}"
    cp "$src" "$work/p/$(printf %03d $i).jpg"
    i=$((i + 1))
done
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
photos = sorted(os.path.join(work, "p", f) for f in os.listdir(os.path.join(work, "p")))
with open(os.path.join(work, "items.json"), "w") as f:
    json.dump({"items": [{"id": p, "path": p} for p in photos], "background": True}, f)
PY
items=$(cat "$work/items.json")
cache="$TMPDIR/lumra-$(id -u)/lumra-cull"

echo "== cold analysis of 100 photos (cache emptied before each run)"
hyperfine -N --warmup 1 --runs 3 --prepare "rm -rf $cache" --style basic \
    --export-json "$work/cold.json" \
    -n "lumra cull_analyze (cold)" "$invoke cull_analyze '$items'" \
    -n "vipsthumbnail -s 1600" "vipsthumbnail -s 1600 -o $work/vips/%s.jpg[Q=85] $(echo "$work"/p/*.jpg)" 2>&1 | grep -v '^ *$'
"$build/bench/bench_faces" --benchmark_filter='BM_BareForward/2/' \
    --benchmark_format=json > "$work/forward.json" 2>/dev/null
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
cold = json.load(open(os.path.join(work, "cold.json")))["results"]
ours, vips = cold[0]["mean"], cold[1]["mean"]
fwd = json.load(open(os.path.join(work, "forward.json")))["benchmarks"][0]
fwd_s = fwd["real_time"] / 1000.0 if fwd["time_unit"] == "ms" else fwd["real_time"] / 1e9
ref = vips + 100 * fwd_s
print(f"ours: {ours:.2f} s ({100 / ours:.1f} photos/s); vipsthumbnail {vips:.2f} s + bare detector "
      f"{100 * fwd_s:.2f} s = {ref:.2f} s ({100 / ref:.1f} photos/s)")
PY

echo "== warm analysis of the same 100 photos"
"$invoke" cull_analyze "$items" > /dev/null 2>&1
hyperfine -N --warmup 1 --runs 5 --style basic --export-json "$work/warm.json" \
    -n "lumra cull_analyze (warm)" "$invoke cull_analyze '$items'" 2>&1 | grep -v '^ *$'
python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print(f'warm: {r[\"mean\"]*1000/100:.2f} ms per photo (whole process)')" "$work/warm.json"

echo "== cull_shot_times over 2,000 files"
set -- $(find "$data/raw" "$data/jpeg" -type f | sort)
n=$#
i=0
while [ $i -lt 2000 ]; do
    idx=$((i % n + 1))
    eval "src=\${$idx}"
    ln -s "$src" "$work/s/$(printf %04d $i).${src##*.}"
    i=$((i + 1))
done
paths=$(python3 -c "import json,os,sys; d=sys.argv[1]; print(json.dumps({'paths': sorted(os.path.join(d, f) for f in os.listdir(d))}))" "$work/s")
hyperfine -N -i --warmup 1 --runs 5 --style basic \
    -n "lumra cull_shot_times" "$invoke cull_shot_times '$paths'" \
    -n "exiftool -fast2 -DateTimeOriginal" "exiftool -fast2 -q -q -DateTimeOriginal $work/s" 2>&1 | grep -v '^ *$'

echo "== faces_thumbs for 50 faces"
python3 - "$work" "$cache" <<'PY' > "$work/faces.sh"
import glob, json, os, sys
work, cache = sys.argv[1], sys.argv[2]
faces = []
for path in sorted(glob.glob(os.path.join(cache, "*.json"))):
    a = json.load(open(path))
    for f in a["faces"]:
        faces.append((path[:-5] + ".jpg", a["width"], a["height"], f))
if not faces:
    sys.exit("no faces in the cache")
faces = (faces * (50 // len(faces) + 1))[:50]
items = [{"preview": p, "x": f["x"], "y": f["y"], "w": f["w"], "h": f["h"]} for p, W, H, f in faces]
json.dump({"items": items}, open(os.path.join(work, "thumbs.json"), "w"))
# The same squares with the vips command line: crop, then resize to 160.
for i, (p, W, H, f) in enumerate(faces):
    side = min(max(f["w"] * W, f["h"] * H) * 1.8, W, H)
    cx = min(max(f["x"] * W + f["w"] * W / 2, side / 2), W - side / 2)
    cy = min(max(f["y"] * H + 0.45 * f["h"] * H, side / 2), H - side / 2)
    left, top, s = int(round(cx - side / 2)), int(round(cy - side / 2)), max(int(round(side)), 1)
    s = min(s, W - left, H - top)
    print(f"vips crop {p} {work}/c{i}.v {left} {top} {s} {s} && "
          f"vips resize {work}/c{i}.v {work}/t{i}.jpg[Q=82] {160 / s} --kernel lanczos3")
PY
python3 - "$work" <<'PY'
import os, sys
print(len(open(os.path.join(sys.argv[1], "faces.sh")).read().splitlines()), "faces")
PY
thumbs=$(cat "$work/thumbs.json")
hyperfine --warmup 1 --runs 5 --style basic \
    -n "lumra faces_thumbs" "$invoke faces_thumbs '$thumbs'" \
    -n "vips crop + vips resize per face" "sh $work/faces.sh" 2>&1 | grep -v '^ *$'
