# Sourced by the bench scripts: a work folder, a private X server and a private PulseAudio server
# with a null sink, so that no other copy of a program shares pages with the one measured. All of
# it goes when the script exits; a script adds the processes it starts to pids_to_stop.
#
#   start_private_session NAME FIRST_DISPLAY LAST_DISPLAY SINK
#
# sets work, DISPLAY and XDG_RUNTIME_DIR; NAME names the work folder and the error messages.

cleanup_private_session() {
  for pid in "${pids_to_stop[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

start_private_session() {
  local name="$1" first="$2" last="$3" sink="$4" n
  work="$(mktemp -d "/tmp/tunelo-$name-XXXXXX")"
  pids_to_stop=()
  trap cleanup_private_session EXIT

  local display=""
  for n in $(seq "$first" "$last"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "$name: no free display number" >&2; exit 2; }
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids_to_stop+=($!)
  export DISPLAY="$display"
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done

  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=$sink" --load="module-native-protocol-unix" >/dev/null 2>&1 &
  pids_to_stop+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
}
