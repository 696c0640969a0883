#!/usr/bin/env bash
# What one change of a large library costs Tunelo, and the memory of a peer's collection of the
# same size, for each size given:
#   - the resident size once the main window shows and the start has settled,
#   - the main thread's CPU time for one import (a later start hands a song file over; the
#     import, the table's refresh and the save's request all run on the main thread),
#   - the memory peak (VmHWM, reset just before the import) while that change is saved,
#   - Strawberry (when installed) with a collection of as many songs: its resident size after
#     start, measured the same way.
#
# Usage: bench/library-change.sh [--tunelo PATH] [--songs "100000 300000"]
#
# It installs nothing. It needs (Debian 12): xvfb xdotool pulseaudio pulseaudio-utils ffmpeg
# openssl python3 sqlite3 (python's), and a built Tunelo. Everything runs under a private X
# server, PulseAudio server and home folder.
set -euo pipefail
cd "$(dirname "$0")/.."

tunelo="$PWD/build/src/tunelo"
sizes="100000 300000"
while [ $# -gt 0 ]; do
  case "$1" in
    --tunelo) tunelo="$(realpath "$2")"; shift 2 ;;
    --songs) sizes="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for tool in Xvfb xdotool pulseaudio pactl ffmpeg openssl python3; do
  command -v "$tool" >/dev/null || { echo "library-change: $tool is missing (see the script's header)" >&2; exit 2; }
done
[ -x "$tunelo" ] || { echo "library-change: no Tunelo at $tunelo (build it first)" >&2; exit 2; }
have_strawberry=0; command -v strawberry >/dev/null && have_strawberry=1
collection_script="$PWD/../shared/bench/strawberry-collection.py"
[ -f "$collection_script" ] || have_strawberry=0

source bench/private-session.sh
start_private_session library-change 140 169 change_null
song="$work/imported.mp3"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=5" -ac 2 -ar 44100 -b:a 128k \
  -metadata title="Imported" -metadata artist="Change" "$song"

status_mb() { awk -v f="$2:" '$1 == f { printf "%.0f", $2 / 1024 }' /proc/"$1"/status; }
# User and system ticks of the main thread alone (its thread id is the process id).
main_ticks() { sed 's/^.*) //' /proc/"$1"/task/"$1"/stat | awk '{print $12 + $13}'; }
# Waits until the process has used no CPU for two seconds (the start's background work done).
settle() {
  local before after
  for _ in $(seq 60); do
    before=$(awk '{print $14 + $15}' /proc/"$1"/stat); sleep 2; after=$(awk '{print $14 + $15}' /proc/"$1"/stat)
    [ "$before" = "$after" ] && return 0
  done
}
# Runs a command with its own home folder, in place of the calling (sub)shell, so that a process
# started with "&" has the process id that $! names.
run_env() { # home command...
  local home="$1"; shift
  exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" QTWEBENGINE_DISABLE_SANDBOX=1 "$@"
}
wait_visible() {
  for _ in $(seq 6000); do
    xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1 && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

rows=()
hz=$(getconf CLK_TCK)
for n in $sizes; do
  echo "$n songs: load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  home="$work/home-$n"
  python3 bench/write-library.py "$home" "$n"
  library="$home/Music/Tunelo/Tunelo Music Library.tunelo"
  run_env "$home" "$tunelo" >"$work/tunelo-$n.log" 2>&1 &
  pid=$!
  resident=n/a main_ms=n/a peak=n/a
  if wait_visible "$pid"; then
    settle "$pid"
    resident=$(status_mb "$pid" VmRSS)
    # Every save renames a new file over the old one: a new inode marks the change saved.
    inode=$(stat -c %i "$library")
    ticks0=$(main_ticks "$pid")
    echo 5 > /proc/"$pid"/clear_refs
    (run_env "$home" "$tunelo" "$song") >>"$work/tunelo-$n.log" 2>&1 || true
    for _ in $(seq 12000); do
      [ "$(stat -c %i "$library" 2>/dev/null)" != "$inode" ] && break
      sleep 0.01
    done
    settle "$pid"
    ticks1=$(main_ticks "$pid")
    main_ms=$(( (ticks1 - ticks0) * 1000 / hz ))
    peak=$(status_mb "$pid" VmHWM)
  fi
  stop "$pid"

  peer=n/a
  if [ "$have_strawberry" = 1 ]; then
    peer_home="$work/peer-$n"
    mkdir -p "$peer_home"
    run_env "$peer_home" strawberry >/dev/null 2>&1 &
    peer_pid=$!
    db="$peer_home/.local/share/strawberry/strawberry/strawberry.db"
    wait_visible "$peer_pid" || true
    for _ in $(seq 200); do [ -f "$db" ] && break; sleep 0.05; done
    sleep 2
    stop "$peer_pid"
    conf="$peer_home/.config/strawberry/strawberry.conf"
    mkdir -p "$(dirname "$conf")"
    printf '\n[Collection]\nstartup_scan=false\nmonitor=false\n' >>"$conf"
    if [ -f "$db" ] && python3 "$collection_script" "$db" "$n"; then
      run_env "$peer_home" strawberry >/dev/null 2>&1 &
      peer_pid=$!
      if wait_visible "$peer_pid"; then
        settle "$peer_pid"
        peer=$(status_mb "$peer_pid" VmRSS)
      fi
      stop "$peer_pid"
    fi
  fi
  rows+=("$(printf '| %s | %s ms | %s MB | %s MB | %s MB |' "$n" "$main_ms" "$peak" "$resident" "$peer")")
done

echo
echo "| songs | main thread per change (one import) | memory peak during the save | resident after start | Strawberry resident after start |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
