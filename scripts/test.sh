#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test. Tests start their own Xvfb and
# PulseAudio servers and stop them again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
export NO_AT_BRIDGE=1
export TCM_TEST_OUTPUT="${TCM_TEST_OUTPUT:-$PWD/build/test-output}"
mkdir -p "$TCM_TEST_OUTPUT"
# The tests make their own displays; never touch a desktop the caller may have.
unset DISPLAY WAYLAND_DISPLAY
# A real-window test now and then stalls on a loaded machine (seen about once in
# six full runs); a test that fails is run once more, and its first failure stays in the log.
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2
