#!/usr/bin/env bash
# Builds Tunelo and runs its tests headless. Usage: tools/test.sh [--sanitize address,undefined|thread]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize="$2"
fi
build_dir=build
[ -n "$sanitize" ] && build_dir="build-${sanitize//,/-}"
bash tools/build.sh "$@" --build-dir "$build_dir"

export QT_QPA_PLATFORM=offscreen
# Real sound goes to a private PulseAudio server's null sink, whose monitor the tests record.
# Without one the sound tests skip, unless TUNELO_REQUIRE_PULSE=1 (CI) makes that a failure.
if pulse_env=$(bash tools/pulseaudio-null-sink.sh); then
  eval "$pulse_env"
else
  echo "test.sh: no PulseAudio server; the real-sound tests will skip" >&2
fi
# Sanitizer findings must fail the run, not scroll past.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

ctest --test-dir "$build_dir" --output-on-failure --parallel "${TUNELO_JOBS:-$(nproc)}" --timeout 300
