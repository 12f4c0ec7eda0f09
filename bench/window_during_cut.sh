#!/usr/bin/env bash
# The window's answer times while clips are cut, each cut made two seconds longer by an ffmpeg
# stand-in. See bench/window_during_cut.cpp.
# Usage: bench/window_during_cut.sh [build folder] [rounds]
exec "$(dirname "$0")/run_bench.sh" window_during_cut "${1:-build}" "${2:-5}"
