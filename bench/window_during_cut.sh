#!/usr/bin/env bash
# The window's answer times while clips are cut, each cut made two seconds longer by an ffmpeg
# stand-in. See bench/window_during_cut.cpp.
# Usage: bench/window_during_cut.sh [build folder] [rounds]
set -euo pipefail
build=${1:-build}
exe="$build/bench/window_during_cut"
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
exec "$exe" "${2:-5}"
