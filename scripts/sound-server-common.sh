# Sourced by the sound-server scripts, once they have set DIR, XDG_RUNTIME_DIR and PULSE_SERVER; each defines
# stop_all, which stops what its start started.
# shellcheck shell=bash

# The null sink each server makes its default sink, in the tests' format.
# shellcheck disable=SC2034  # used by the scripts that source this file
NULL_SINK_ARGS=(sink_name=zt_sink rate=48000 channels=2 format=float32le)

alive() { [[ -r /proc/$1/stat ]] && [[ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]]; }

# Stops the process of a PID file, only if it still is the expected command (a PID may have been reused), and
# removes the file.  usage: stop_pid FILE COMM
stop_pid() {
  [[ -f "$1" ]] || return 0
  local pid; pid=$(cat "$1")
  if [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == "$2" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$1"
}

answers() { pactl info >/dev/null 2>&1; }

# Makes DIR's folders, and refuses to start a second server where one already answers.
prepare_start() {
  mkdir -p "$DIR/xdg" "$DIR/home"
  chmod 700 "$DIR/xdg"
  if answers; then echo "a sound server already answers on $PULSE_SERVER" >&2; exit 1; fi
}

fail() { echo "$1" >&2; tail -n 20 "$DIR"/*.log >&2 || true; stop_all; exit 1; }

# Waits up to 30 s (a loaded machine) for CMD to succeed while the daemon of FILE lives.  usage: wait_for FILE CMD...
wait_for() {
  local file=$1; shift
  for _ in $(seq 1 300); do
    alive "$(cat "$file")" || return 1
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Prints the client environment and writes it to DIR/env.
print_env() {
  printf 'export XDG_RUNTIME_DIR=%q\nexport PULSE_SERVER=%q\n' "$XDG_RUNTIME_DIR" "$PULSE_SERVER" | tee "$DIR/env"
}
