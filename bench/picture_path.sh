#!/usr/bin/env bash
# The picture path's benchmarks on a throwaway Xvfb, with their cost in memory passes: each
# figure divided by one memcpy of a 1080p BGRX picture measured in the same run.
# Usage: bench/picture_path.sh [build folder] [extra benchmark arguments]; ROUNDS=n (default 5).
set -euo pipefail
build=${1:-build}
shift || true
tmp=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the file; without -noreset it resets
# whenever its last client leaves and refuses connections meanwhile.
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
until [ -s "$tmp/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$tmp/display")"

# Several short runs, each with its own yardstick, rather than one long one: on a shared
# machine a ratio within one run is steadier than either figure alone.
rounds=${ROUNDS:-5}
for r in $(seq "$rounds"); do
  "$build/bench/tolvecam_bench" --benchmark_filter='picture_path|memory_pass|nv12_convert' \
    --benchmark_out="$tmp/round$r.json" --benchmark_out_format=json "$@" >/dev/null
done

python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
figures = {}
for r in range(1, rounds + 1):
    runs = {b["name"].split("/process_time")[0]: b for b in json.load(open(f"{folder}/round{r}.json"))["benchmarks"]}
    ref = runs["memory_pass/1080p_bgrx"]
    for name, b in runs.items():
        f = figures.setdefault(name, {"wall": [], "cpu": [], "wall_x": [], "cpu_x": []})
        f["wall"].append(b["real_time"])
        f["cpu"].append(b["cpu_time"])
        f["wall_x"].append(b["real_time"] / ref["real_time"])
        f["cpu_x"].append(b["cpu_time"] / ref["cpu_time"])
print(f"medians of {rounds} runs; (x) = in memory passes of the same run")
for name, f in figures.items():
    m = {k: statistics.median(v) for k, v in f.items()}
    print(f"{name:30s} wall {m['wall']:7.3f} ms ({m['wall_x']:5.2f}x)   CPU {m['cpu']:7.3f} ms ({m['cpu_x']:5.2f}x)")
PY
