#!/usr/bin/env bash
# Installs every Debian package Tunelo needs to build, test and run.
# Safe to run again: apt-get skips what is already there. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-webengine-dev qt6-svg-dev libqt6svg6
  libgl-dev libxkbcommon-dev
  libtag1-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  libpugixml-dev libssl-dev libplist-dev libpulse-dev libcurl4-openssl-dev
  libjs-prototype
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool pulseaudio pulseaudio-utils ffmpeg
  iproute2
  fonts-dejavu-core
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
