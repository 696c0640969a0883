#!/usr/bin/env bash
# Builds Tunelo with ThreadSanitizer into build-thread and runs the streamer's and the player's
# tests under it: every report fails the run. Usage: tools/test-tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what these tests need: the rest would double the build for tests that are not run here.
TUNELO_BUILD_TARGETS=playback_tests bash tools/build.sh --sanitize thread --build-dir build-thread

export QT_QPA_PLATFORM=offscreen
# The real-sound test streams into a private PulseAudio server's null sink; without one it
# skips, unless TUNELO_REQUIRE_PULSE=1 makes that a failure.
if pulse_env=$(bash tools/pulseaudio-null-sink.sh); then
  eval "$pulse_env"
else
  echo "test-tsan.sh: no PulseAudio server; the real-sound test will skip" >&2
fi
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The test suites of playback_tests (tests/playback).
ctest --test-dir build-thread --output-on-failure --parallel 2 --timeout 300 \
  -R '^(WebStreamerTables|WebStreamerCreation|StreamerTest|StreamerSound|PlayerTest)\.'
