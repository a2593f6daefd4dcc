#!/usr/bin/env bash
# Start-up to the page's load event, the shell against the smallest WebKitGTK window loading
# the same page; then command round trips from the page against fetching a small file through
# the same scheme. Runs under its own Xvfb and D-Bus session.
#   bench/shell_bench.sh [BUILD_DIR]   (default build/default; needs tests_e2e built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
host=$build/tests/tests_e2e
[ -x "$host" ] || { echo "build tests_e2e in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/reference" bench/shell_reference_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
# WebKit's sandbox cannot start as root (CI); a normal user keeps it.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

dbus-run-session -- python3 - "$host" "$work/reference" "$PWD/bench/shell_pages" <<'PY'
import json, os, signal, statistics, subprocess, sys, time
host, reference, pages = sys.argv[1:4]

def until_line(argv, prefix, timeout=60):
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         start_new_session=True, text=True)
    try:
        for line in p.stdout:
            if line.startswith(prefix):
                return time.monotonic() - start, line
            if time.monotonic() - start > timeout:
                break
        raise SystemExit(f"no {prefix} line from {argv[0]}")
    finally:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()

runs = 10
ours, ref = [], []
for _ in range(runs):
    ours.append(until_line([host, "--fixture-host", pages + "/load"], "LOADED")[0])
    ref.append(until_line([reference, "file://" + pages + "/load/index.html"], "LOADED")[0])
mo, mr = statistics.median(ours), statistics.median(ref)
print(f"start to load event, median of {runs}: shell {mo*1000:.0f} ms, minimal WebKitGTK window "
      f"{mr*1000:.0f} ms, ratio {mo/mr:.2f}")

_, line = until_line([host, "--fixture-host", pages + "/roundtrip"], "REPORT", timeout=300)
r = json.loads(line[len("REPORT "):])["detail"]
for name, label in (("command", "command round trip"), ("asset", "small file, same scheme")):
    d = r[name]
    print(f"{label:26s} mean {d['mean_ms']*1000:.0f} us  p50 {d['p50_ms']:.0f} ms  "
          f"p99 {d['p99_ms']:.0f} ms (page clock: whole ms)  "
          f"{d['per_s']:.0f}/s with 32 in flight")
PY
