#!/usr/bin/env bash
# Sound under load: keeps every core busy with `yes`, then starts the replay buffer five times
# with a 1 kHz tone playing into the default output, saves a 30 s clip from each start and
# reports the breaks in each clip's tone and the start's answer time.
# Usage: bench/sound_under_load.sh [build folder] [runs] [seconds before each save]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
wait_s=${3:-33}
exe="$build/bench/tolvecam_sound_under_load"
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }

export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY

load=()
stop_load() { for p in "${load[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop_load EXIT
for _ in $(seq "$(nproc)"); do
  yes >/dev/null &
  load+=($!)
done
sleep 1
echo "conditions: $(nproc) cores, ${#load[@]} busy loops of ours; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$exe" "$runs" "$wait_s"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
