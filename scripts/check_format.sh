#!/usr/bin/env bash
# Fails, naming the files, when any tracked C/C++ file differs from .clang-format.
#   scripts/check_format.sh [source root]
exec bash "$(dirname "$0")/format.sh" --check "$@"
