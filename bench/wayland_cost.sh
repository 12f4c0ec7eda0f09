#!/usr/bin/env bash
# The buffer's CPU by thread and server, and its freshness, at 1080p60 through the ScreenCast
# portal and PipeWire (headless sway) beside the X11 grab (Xvfb). See bench/wayland_cost.cpp.
# Usage: bench/wayland_cost.sh [build folder] [--rounds N] [--seconds S]
exec "$(dirname "$0")/run_bench.sh" wayland_cost "$@"
