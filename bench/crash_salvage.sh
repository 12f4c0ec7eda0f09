#!/usr/bin/env bash
# The crash figure: a recording killed (program and ffmpeg together, SIGKILL) at a random moment
# 2 to 10 s in, fifteen times (TCM_CRASH_RUNS), each salvaged at the next start. Build first.
set -euo pipefail
cd "$(dirname "$0")/.."
export NO_AT_BRIDGE=1 TCM_CRASH_RUNS="${TCM_CRASH_RUNS:-15}"
unset DISPLAY WAYLAND_DISPLAY
exec build/tests/tolvecam_e2e --gtest_also_run_disabled_tests \
  --gtest_filter='CrashSalvage.DISABLED_RandomMoments'
