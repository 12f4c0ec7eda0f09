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
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
