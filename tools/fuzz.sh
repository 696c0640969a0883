#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: tools/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
build_dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNELO_WERROR=ON \
  -DTUNELO_FUZZ=ON \
  -DTUNELO_SANITIZE="address,undefined,fuzzer-no-link" \
  -DTUNELO_BUILD_TESTS=OFF -DTUNELO_BUILD_BENCHMARKS=OFF
fuzzers=(plist text audio_stream xml_document keyed_archive web_answers)
# Only the fuzzers and what they link: the application itself is no parser of outside input.
targets=()
for fuzzer in "${fuzzers[@]}"; do targets+=(--target "${fuzzer}_fuzzer"); done
cmake --build "$build_dir" --parallel "${TUNELO_JOBS:-$(nproc)}" "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for fuzzer in "${fuzzers[@]}"; do
  corpus="$build_dir/corpus/$fuzzer"
  mkdir -p "$corpus"
  echo "fuzzing $fuzzer for ${seconds}s"
  "$build_dir/fuzz/${fuzzer}_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 "$corpus" "fuzz/corpus/$fuzzer" 2>&1 | tail -n 12
done
