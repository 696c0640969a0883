#!/usr/bin/env bash
# Builds Tunelo and renders its windows into build/pictures/ for a look by eye.
# Usage: tools/window-pictures.sh [--x11]   (--x11 draws in a private Xvfb server instead of offscreen)
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh
out="$PWD/build/pictures"
if [ "${1:-}" = "--x11" ]; then
  display=":$((100 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp &
  xvfb=$!
  trap 'kill $xvfb' EXIT
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  DISPLAY="$display" QT_QPA_PLATFORM=xcb build/tools/window-pictures/window_pictures "$out"
else
  QT_QPA_PLATFORM=offscreen build/tools/window-pictures/window_pictures "$out"
fi
