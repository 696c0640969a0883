#!/usr/bin/env bash
# Configures and builds Tunelo. Usage: tools/build.sh [--sanitize address,undefined|thread] [--build-dir DIR]
# Extra arguments after "--" go to CMake. TUNELO_JOBS sets how many compile jobs run at once
# (all cores by default); TUNELO_BUILD_TARGETS names the only targets to build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
sanitize=""
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --) shift; cmake_args+=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -n "$sanitize" ] && [ "$build_dir" = build ]; then
  build_dir="build-${sanitize//,/-}"
fi

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNELO_WERROR=ON \
  -DTUNELO_SANITIZE="$sanitize" \
  ${sanitize:+-DTUNELO_BUILD_BENCHMARKS=OFF} \
  "${cmake_args[@]}"
# TUNELO_BUILD_TARGETS (blank-separated) builds only those targets and what they need.
targets=()
for target in ${TUNELO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${TUNELO_JOBS:-$(nproc)}" "${targets[@]}"
