#!/usr/bin/env bash
# Builds Tunelo, installs its desktop entry for this user (the "tunelo" link scheme and the audio
# types it opens), and starts it. Arguments are handed to the application (files to import).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh
TUNELO_EXECUTABLE="$PWD/build/src/tunelo" bash tools/install-desktop-file.sh || true
# The web view's engine refuses to start as root unless its sandbox is off; listeners are not
# root and keep it.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec build/src/tunelo "$@"
