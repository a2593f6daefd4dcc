#!/usr/bin/env bash
# frames_render of a four-pane composition on 24-megapixel sources, the whole process through
# lumra-invoke, against the same composition made by a vips pipeline (vips thumbnail per pane,
# vips insert onto the canvas, JPEG save at quality 92). Wall time by hyperfine, peak memory
# by GNU time (for the pipeline, the largest of its steps). Usage: bench/frames_vs_vips.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build/default}")
here=$(cd "$(dirname "$0")/.." && pwd)
src="$here/../shared/testdata/jpeg/canon_eos_5d_mark_iii_22mp.jpg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

# Four different 6000 x 4000 sources, kept out of the repository.
for i in 0 1 2 3; do
    big=/tmp/lumra-bench-frames-$i.jpg
    if [ ! -s "$big" ]; then
        vips resize "$src" "$work/r.v" 1.0416667
        if [ $((i % 2)) -eq 1 ]; then vips flip "$work/r.v" "$work/t.v" horizontal; else cp "$work/r.v" "$work/t.v"; fi
        vips linear "$work/t.v" "$big[Q=92]" "$(awk -v i=$i 'BEGIN { print 1 - i * 0.05 }')" "$((i * 5))" --uchar
    fi
done

# Canvas 3000 x 2000, panes 1410 x 940 in a 2 x 2 grid.
W=3000; H=2000; PW=1410; PH=940
xs=(60 1530 60 1530); ys=(40 40 1020 1020)
panes=""
for i in 0 1 2 3; do
    frac() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
    rx=$(frac "${xs[$i]}" $W); ry=$(frac "${ys[$i]}" $H); rw=$(frac $PW $W); rh=$(frac $PH $H)
    panes+="${panes:+,}{\"source\":\"/tmp/lumra-bench-frames-$i.jpg\",\"crop\":[0,0,1,1],\"rect\":[$rx,$ry,$rw,$rh]}"
done
spec="{\"width\":$W,\"height\":$H,\"background\":[0,0,0],\"panes\":[$panes],\"look\":{\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0],\"contrast\":1,\"grain\":0}}"
echo "{\"spec\":$spec,\"fileName\":\"bench\",\"outDir\":\"$work/out\"}" > "$work/render.json"
echo "{\"spec\":$spec,\"maxPx\":1200}" > "$work/preview.json"

cat > "$work/lumra.sh" <<SH
#!/usr/bin/env bash
rm -rf "$work/out"
exec "$build/lumra-invoke" frames_render "\$(cat $work/render.json)" >/dev/null
SH
cat > "$work/vips.sh" <<SH
#!/usr/bin/env bash
set -e
cd "$work"
for i in 0 1 2 3; do vips thumbnail /tmp/lumra-bench-frames-\$i.jpg p\$i.v $PW --height $PH --size force; done
vips black c0.v $W $H --bands 3
vips insert c0.v p0.v c1.v ${xs[0]} ${ys[0]}
vips insert c1.v p1.v c2.v ${xs[1]} ${ys[1]}
vips insert c2.v p2.v c3.v ${xs[2]} ${ys[2]}
vips insert c3.v p3.v c4.v ${xs[3]} ${ys[3]}
vips jpegsave c4.v vips.jpg --Q 92
SH
chmod +x "$work/lumra.sh" "$work/vips.sh"

hyperfine --warmup 2 --runs ${RUNS:-10} --export-json "$work/runs.json" \
    -n lumra "$work/lumra.sh" -n vips-pipeline "$work/vips.sh"
python3 - "$work/runs.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:<16} median {r['median'] * 1000:7.1f} ms  min {r['min'] * 1000:7.1f} ms")
PY

peak_ours=$( { /usr/bin/time -f %M "$work/lumra.sh" >/dev/null; } 2>&1 | tail -1)
peak_vips=0
cd "$work"
while read -r line; do
    [ -z "$line" ] || [ "${line:0:1}" = "#" ] || [ "${line:0:3}" = "set" ] || [ "${line:0:2}" = "cd" ] && continue
    if [ "${line:0:3}" = "for" ]; then
        for i in 0 1 2 3; do
            m=$( { /usr/bin/time -f %M vips thumbnail /tmp/lumra-bench-frames-$i.jpg p$i.v $PW --height $PH --size force; } 2>&1 | tail -1)
            [ "$m" -gt "$peak_vips" ] && peak_vips=$m
        done
        continue
    fi
    m=$( { /usr/bin/time -f %M bash -c "$line"; } 2>&1 | tail -1)
    [ "$m" -gt "$peak_vips" ] && peak_vips=$m
done < "$work/vips.sh"
echo "peak RSS: lumra ${peak_ours} KiB, vips pipeline (largest step) ${peak_vips} KiB"
vipsheader "$work"/out/*.jpg "$work/vips.jpg"

# The preview, stage by stage, on the same sources.
"$build/bench/bench_frames"
