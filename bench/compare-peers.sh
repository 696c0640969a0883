#!/usr/bin/env bash
# Measures Tunelo beside the players a listener would use instead, on this machine, in one run:
#   - start to a visible main window (empty library; 100k songs for Tunelo),
#   - memory of the whole process tree (PSS, helper processes included) once the window shows,
#   - CPU and wake-ups while playing the same 128 kbit/s MP3 into the same PulseAudio sink.
# Each figure is the median of --repeat runs; ratios are Tunelo's figure over the peer's.
#
# Then, through bench/library-change.sh, one change of a large library (100k and 300k songs unless
# --change-songs says otherwise, "" for none): the main thread's time for one import, the memory
# peak while it is saved, the resident size after start, and Strawberry's resident size with a
# collection of as many songs.
#
# Usage: bench/compare-peers.sh [--tunelo PATH] [--repeat N] [--play-seconds S] [--songs N]
#                               [--change-songs "N ..."]
#
# It installs nothing. It needs (Debian 12): xvfb xdotool pulseaudio pulseaudio-utils ffmpeg
# openssl python3, and a built Tunelo (tools/build.sh). The peers are measured when present:
# strawberry, mpv. Everything runs under a private X server, PulseAudio server (null sink) and
# home folder, so that no other copy of a program shares pages with the one measured.
set -euo pipefail
cd "$(dirname "$0")/.."

tunelo="$PWD/build/src/tunelo"
repeat=3
play_seconds=30
songs=100000
change_songs="100000 300000"
while [ $# -gt 0 ]; do
  case "$1" in
    --change-songs) change_songs="$2"; shift 2 ;;
    --tunelo) tunelo="$(realpath "$2")"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --play-seconds) play_seconds="$2"; shift 2 ;;
    --songs) songs="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

for tool in Xvfb xdotool pulseaudio pactl ffmpeg openssl python3; do
  command -v "$tool" >/dev/null || { echo "compare-peers: $tool is missing (see the script's header)" >&2; exit 2; }
done
[ -x "$tunelo" ] || { echo "compare-peers: no Tunelo at $tunelo (build it first)" >&2; exit 2; }
have_strawberry=0; command -v strawberry >/dev/null && have_strawberry=1
have_mpv=0; command -v mpv >/dev/null && have_mpv=1

# --- a display, a sound server and the sound file ------------------------------------------------
source bench/private-session.sh
start_private_session compare-peers 170 199 peers_null
pactl set-default-sink peers_null

song="$work/tone.mp3"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=$((play_seconds + 30))" \
  -ac 2 -ar 44100 -b:a 128k "$song"

# --- library files, written by an implementation of the format of their own ----------------------
# The XML property list comes from Python's plistlib, the cipher from the openssl tool: AES-128-CBC
# under the first 16 bytes of SHA-1 of the 8-byte key value, the list followed by zeros and its
# length so that the last block is 12 zeros and the big-endian length.
write_library() { # folder songcount [song file]
  python3 bench/write-library.py "$1" "$2" "${3:-}"
}

template_empty="$work/home-empty"
template_full="$work/home-full"
template_play="$work/home-play"
write_library "$template_empty" 0
write_library "$template_full" "$songs"
write_library "$template_play" 0 "$song"

# --- measuring -----------------------------------------------------------------------------------
# The process and every process below it.
tree() {
  local all=("$1") frontier=("$1") next child
  while [ ${#frontier[@]} -gt 0 ]; do
    next=()
    for parent in "${frontier[@]}"; do
      for child in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do all+=("$child"); next+=("$child"); done
    done
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}

# Memory of the tree in MB, two ways: the kernel's PSS, and every resident page the tree maps
# counted once (from the page map; needs root, else "n/a"). On a machine where other programs
# map the same libraries (another builder's tests of the web engine), PSS shares those pages
# with them and drifts from run to run; the page count is what the tree would cost alone.
memory_mb() { # pid -> "pss unique"
  python3 - "$1" <<'EOF_PY'
import os, struct, sys
def tree(root):
    out, todo = [], [root]
    while todo:
        p = todo.pop(); out.append(p)
        try:
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out
frames, pss, readable = set(), 0, os.geteuid() == 0
for pid in tree(int(sys.argv[1])):
    try:
        with open(f"/proc/{pid}/smaps") as f:
            lines = f.read().splitlines()
        pagemap = open(f"/proc/{pid}/pagemap", "rb") if readable else None
    except OSError:
        continue
    start = end = 0
    for line in lines:
        head = line.split()[0]
        if "-" in head and ":" not in head:
            a, b = head.split("-"); start, end = int(a, 16), int(b, 16)
        elif line.startswith("Pss:"):
            pss += int(line.split()[1])
        elif pagemap and line.startswith("Rss:") and int(line.split()[1]) > 0:
            pagemap.seek(start // 4096 * 8)
            for (entry,) in struct.iter_unpack("<Q", pagemap.read((end - start) // 4096 * 8)):
                if entry >> 63:
                    frames.add(entry & ((1 << 55) - 1))
print(f"{pss / 1024:.0f}", f"{len(frames) * 4096 / 2**20:.0f}" if readable else "n/a")
EOF_PY
}

cpu_ticks() { # pid: user + system ticks of the tree
  local total=0 fields
  for pid in $(tree "$1"); do
    fields=$(sed 's/^.*) //' /proc/"$pid"/stat 2>/dev/null) || continue
    total=$((total + $(echo "$fields" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

switches() { # pid: context switches of every thread of the tree
  local total=0 n
  for pid in $(tree "$1"); do
    n=$(cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}')
    total=$((total + n))
  done
  echo "$total"
}

# Starts a program with a fresh copy of a home folder; sets $started_pid and $visible_s.
start_program() { # template-home command...
  local home="$work/home-run"
  rm -rf "$home"
  cp -a "$1" "$home"
  shift
  local begin end
  # The web engine's sandbox refuses to run as root. The engine turns the sandbox off for this
  # variable whatever its value, so anyone else runs without it, with the sandbox on.
  local sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
  begin=$(date +%s.%N)
  env -u QTWEBENGINE_DISABLE_SANDBOX "${sandbox[@]}" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    "$@" >"$work/program.log" 2>&1 &
  started_pid=$!
  visible_s=""
  for _ in $(seq 2000); do
    if xdotool search --onlyvisible --pid "$started_pid" >/dev/null 2>&1; then
      end=$(date +%s.%N)
      visible_s=$(awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
      return 0
    fi
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.01
  done
  visible_s="n/a"
}

stop_program() {
  kill "$started_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$started_pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$started_pid" 2>/dev/null || true
  wait "$started_pid" 2>/dev/null || true
  sleep 1
}

median() { tr ' ' '\n' | grep -v '^$' | grep -v 'n/a' | sort -g | awk '{v[NR] = $1} END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

playing() { pactl list sink-inputs short 2>/dev/null | grep -q .; }

# CPU seconds and wake-ups a second of the tree while its sound plays.
measure_playing() { # pid
  local hz ticks0 ticks1 sw0 sw1
  hz=$(getconf CLK_TCK)
  for _ in $(seq 200); do playing && break; sleep 0.05; done
  playing || { echo "n/a n/a"; return; }
  sleep 2
  ticks0=$(cpu_ticks "$1"); sw0=$(switches "$1")
  sleep "$play_seconds"
  ticks1=$(cpu_ticks "$1"); sw1=$(switches "$1")
  awk -v t=$((ticks1 - ticks0)) -v hz="$hz" -v s=$((sw1 - sw0)) -v d="$play_seconds" \
    'BEGIN { printf "%.2f %.0f\n", t / hz, s / d }'
}

declare -A results
add() { results[$1]="${results[$1]:-} $2"; }

tunelo_cmd=("$tunelo")
strawberry_cmd=(strawberry)

for run in $(seq "$repeat"); do
  echo "run $run of $repeat: load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

  start_program "$template_empty" "${tunelo_cmd[@]}"
  add tunelo_start_empty "$visible_s"; sleep 8
  read -r pss unique <<<"$(memory_mb "$started_pid")"
  add tunelo_pss_empty "$pss"; add tunelo_unique_empty "$unique"; stop_program

  start_program "$template_full" "${tunelo_cmd[@]}"
  add tunelo_start_full "$visible_s"; sleep 8
  read -r pss unique <<<"$(memory_mb "$started_pid")"
  add tunelo_pss_full "$pss"; add tunelo_unique_full "$unique"; stop_program

  # Playing: the one song of the library, as a listener starts it: the alert that the web
  # service cannot be reached (there is no network here) answered, "Music" chosen in the
  # source list, a click into the tracks table and the space key.
  start_program "$template_play" "${tunelo_cmd[@]}"
  if [ "$visible_s" != "n/a" ]; then
    window=$(xdotool search --onlyvisible --pid "$started_pid" | head -1)
    sleep 5
    xdotool key Return
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --sync $((X + 50)) $((Y + 348)) click 1
    sleep 1
    xdotool mousemove --sync $((X + WIDTH * 6 / 10)) $((Y + HEIGHT * 45 / 100)) click 1
    sleep 0.5
    xdotool key space
    read -r cpu wakeups <<<"$(measure_playing "$started_pid")"
    add tunelo_cpu "$cpu"; add tunelo_wakeups "$wakeups"
  fi
  stop_program

  if [ "$have_strawberry" = 1 ]; then
    start_program "$template_empty" "${strawberry_cmd[@]}"
    add strawberry_start_empty "$visible_s"; sleep 8
    read -r pss unique <<<"$(memory_mb "$started_pid")"
    add strawberry_pss_empty "$pss"; add strawberry_unique_empty "$unique"; stop_program
    start_program "$template_empty" strawberry --load "$song" --play
    read -r cpu wakeups <<<"$(measure_playing "$started_pid")"
    add strawberry_cpu "$cpu"; add strawberry_wakeups "$wakeups"
    stop_program
  fi

  if [ "$have_mpv" = 1 ]; then
    HOME="$template_empty" mpv --no-config --no-video --no-terminal --ao=pulse "$song" >/dev/null 2>&1 &
    started_pid=$!
    read -r cpu wakeups <<<"$(measure_playing "$started_pid")"
    add mpv_cpu "$cpu"; add mpv_wakeups "$wakeups"
    stop_program
  fi
done

m() { echo "${results[$1]:-}" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a" || b == 0) print "—"; else printf "%.2f", a / b }'; }

echo
echo "Tunelo beside its peers, medians of $repeat runs; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %10s %12s %8s %10s %8s\n' "figure" "Tunelo" "strawberry" "ratio" "mpv" "ratio"
row() { # label tunelo strawberry mpv
  printf '%-52s %10s %12s %8s %10s %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$(ratio "$2" "$4")"
}
na() { [ "$1" = 1 ] && echo "$2" || echo "n/a"; }
row "start to a visible main window, empty library (s)" "$(m tunelo_start_empty)" "$(na $have_strawberry "$(m strawberry_start_empty)")" "n/a"
row "start to a visible main window, $songs songs (s)" "$(m tunelo_start_full)" "n/a" "n/a"
row "memory, whole process tree (PSS MB), empty library" "$(m tunelo_pss_empty)" "$(na $have_strawberry "$(m strawberry_pss_empty)")" "n/a"
row "memory, whole process tree (PSS MB), $songs songs" "$(m tunelo_pss_full)" "n/a" "n/a"
row "memory, tree's pages counted once (MB), empty library" "$(m tunelo_unique_empty)" "$(na $have_strawberry "$(m strawberry_unique_empty)")" "n/a"
row "memory, tree's pages counted once (MB), $songs songs" "$(m tunelo_unique_full)" "n/a" "n/a"
row "CPU over ${play_seconds} s of playing a 128 kbit/s MP3 (s)" "$(m tunelo_cpu)" "$(na $have_strawberry "$(m strawberry_cpu)")" "$(na $have_mpv "$(m mpv_cpu)")"
row "wake-ups a second while playing" "$(m tunelo_wakeups)" "$(na $have_strawberry "$(m strawberry_wakeups)")" "$(na $have_mpv "$(m mpv_wakeups)")"

if [ -n "$change_songs" ]; then
  echo
  bash bench/library-change.sh --tunelo "$tunelo" --songs "$change_songs"
fi
