# Sourced by the sound-server scripts: daemons known by the PID files they were started with.
# shellcheck shell=bash

alive() { [[ -r /proc/$1/stat ]] && [[ "$(awk '{print $3}' "/proc/$1/stat")" != Z ]]; }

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
