#!/usr/bin/env bash
# The replay buffer beside the one-ffmpeg recipe, 1080p60 with sound, in one run on its own Xvfb
# and PulseAudio: CPU of each, their ratio, freshness and memory. See bench/capture_cost.cpp.
# Usage: bench/capture_cost.sh [build folder] [--exe PATH] [--rounds N] [--seconds S]
#        [--warmup S] [--no-recipe] [--720p30] [--hold S]
exec "$(dirname "$0")/run_bench.sh" capture_cost "$@"
