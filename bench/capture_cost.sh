#!/usr/bin/env bash
# The replay buffer beside the one-ffmpeg recipe, 1080p60 with sound, in one run on its own Xvfb
# and PulseAudio: CPU of each, their ratio, freshness and memory. See bench/capture_cost.cpp.
# Usage: bench/capture_cost.sh [build folder] [--exe PATH] [--rounds N] [--seconds S]
#        [--warmup S] [--no-recipe] [--720p30] [--hold S]
set -euo pipefail
build=${1:-build}
shift || true
export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
exec "$build/bench/capture_cost" "$@"
