#!/usr/bin/env bash
# How long a capture start takes to answer, with and without sound, on a private X server and
# sound server. Usage: scripts/bench-capture-start.sh [path/to/tolvecam_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${1:-build/bench/tolvecam_bench}"
work="$(mktemp -d)"
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
HOME="$work" XDG_RUNTIME_DIR="$work/xdg" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$work/native" \
  "--load=module-null-sink sink_name=tsink rate=48000 channels=2" >/dev/null 2>&1 &
pulse=$!
trap 'kill $xvfb $pulse 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=":$n" PULSE_SERVER="unix:$work/native" TCM_FFMPEG="$(command -v ffmpeg)"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl set-default-sink tsink
"$bench" --benchmark_filter=capture_start
