#!/usr/bin/env bash
# Starts a private PulseAudio server whose default sink is a null sink named "tunelo_null", for
# tests that play real sound and record it back from "tunelo_null.monitor". Safe to run again:
# a server that already answers is kept, and only the sink and the default are made sure of.
# Works as root (CI) and as a normal user, on a machine without a sound card.
#
# Usage: eval "$(tools/pulseaudio-null-sink.sh)"
# Everything meant for the caller's shell goes to standard output as "export" lines; progress
# goes to standard error.
set -euo pipefail

sink=tunelo_null

if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  echo "pulseaudio-null-sink: pulseaudio and pactl are needed (packages pulseaudio, pulseaudio-utils)" >&2
  exit 1
fi

# Clients find the server's socket under $XDG_RUNTIME_DIR/pulse. Without a login session (CI,
# containers, root) there is no such folder, so make a private one; the server refuses folders
# that others can read.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/tunelo-runtime-$(id -u)"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_RUNTIME_DIR"
fi
export XDG_RUNTIME_DIR
echo "export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'"

# A server started by another user (or a system-wide one) must not be taken over by this script:
# it talks only to the server of this runtime folder.
unset PULSE_SERVER

if ! pactl info >/dev/null 2>&1; then
  # As root the server warns that it is "not intended to be run as root" and carries on as a
  # per-user server, which is what tests need: --system would need the pulse user and D-Bus.
  # Its own configuration would load modules for sound cards and D-Bus that this machine lacks;
  # -n loads none of it.
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=$sink sink_properties=device.description=Tunelo-null" \
    --load="module-native-protocol-unix" \
    --log-target=stderr 2>/dev/null || true
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "pulseaudio-null-sink: the server did not answer" >&2
    exit 1
  fi
  echo "pulseaudio-null-sink: server started in $XDG_RUNTIME_DIR/pulse" >&2
fi

# A server that was already there (a desktop session's, or one started without the sink).
if ! pactl list short sinks | awk '{print $2}' | grep -qx "$sink"; then
  pactl load-module module-null-sink "sink_name=$sink" >/dev/null
fi
pactl set-default-sink "$sink"
echo "export PULSE_SINK='$sink'"
echo "pulseaudio-null-sink: default sink is $sink" >&2
