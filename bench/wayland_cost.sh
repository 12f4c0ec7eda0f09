#!/usr/bin/env bash
# The buffer's CPU by thread and server, and its freshness, at 1080p60 through the ScreenCast
# portal and PipeWire (headless sway) beside the X11 grab (Xvfb). See bench/wayland_cost.cpp.
# Usage: bench/wayland_cost.sh [build folder] [--rounds N] [--seconds S]
set -euo pipefail
build=${1:-build}
shift || true
export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
exec "$build/bench/wayland_cost" "$@"
