#!/usr/bin/env bash
# Installs what Tolvecam needs, builds it and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tolvecam: no display found (DISPLAY is not set); start it from a desktop session." >&2
  exit 1
fi
exec build/tolvecam "$@"
