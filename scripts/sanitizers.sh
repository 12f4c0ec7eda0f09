#!/usr/bin/env bash
# Builds the unit and integration tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs them; any report fails the run. With TCM_TSAN=1 the unit tests are
# also built with ThreadSanitizer into build-tsan/ and run. Arguments go to every ctest call
# (for instance -E 'GoogleSignIn').
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY

# build_tree DIR FLAGS TARGET...: configures DIR with the compile and link flags, builds the targets.
build_tree() {
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$dir" --target "$@"
}

# run_tests DIR LABELS [ctest args...]
run_tests() {
  local dir=$1 labels=$2
  shift 2
  export TCM_TEST_OUTPUT="$PWD/$dir/test-output"
  mkdir -p "$TCM_TEST_OUTPUT"
  # Half the cores: instrumented code runs two to three times slower, and the real-time tests
  # (pumps, sound) need the headroom.
  local jobs=$(($(nproc) / 2))
  ctest --test-dir "$dir" --output-on-failure -j "$((jobs > 0 ? jobs : 1))" --timeout 600 -L "$labels" "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_tree build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  tolvecam_unit tolvecam_integration
run_tests build-asan '^(unit|integration)$' "$@"

if [ "${TCM_TSAN:-0}" = 1 ]; then
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  build_tree build-tsan "-fsanitize=thread -fno-omit-frame-pointer" tolvecam_unit
  run_tests build-tsan '^unit$' "$@"
fi
