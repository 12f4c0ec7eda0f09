#!/usr/bin/env bash
# Runs one of the benches that start their own servers, away from the caller's desktop and
# accessibility bus: bench/run_bench.sh NAME [build folder] [the bench's arguments]. Checks that
# it was built first.
set -euo pipefail
name=$1
build=${2:-build}
shift $(($# < 2 ? $# : 2))
exe="$build/bench/$name"
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
exec "$exe" "$@"
