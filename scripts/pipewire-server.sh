#!/usr/bin/env bash
# A private, headless PipeWire with its PulseAudio server (pipewire-pulse) and WirePlumber, on a session bus of
# its own, with a null sink as the default sink: the sound server of a Debian 12 desktop, for the tests.
#   scripts/pipewire-server.sh start DIR   prints the client environment (also written to DIR/env)
#   scripts/pipewire-server.sh stop DIR    stops what `start` started, by PID
# Never start the PulseAudio daemon on the same DIR: both would claim DIR/xdg/pulse/native.
set -euo pipefail
cmd=${1:?start|stop}
DIR=$(realpath -m "${2:?directory}")
export XDG_RUNTIME_DIR="$DIR/xdg"
export PULSE_SERVER="unix:$DIR/xdg/pulse/native"
# Its configuration and state stay in DIR, whatever the caller's home holds.
export HOME="$DIR/home" XDG_CONFIG_HOME="$DIR/home/.config" XDG_STATE_HOME="$DIR/home/.local/state"
# No desktop's session: the private bus below, no systemd or X11 to register with.
unset DISPLAY WAYLAND_DISPLAY

# shellcheck source=scripts/sound-server-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/sound-server-common.sh"
stop_all() {
  stop_pid "$DIR/pipewire-pulse.pid" pipewire-pulse
  stop_pid "$DIR/wireplumber.pid" wireplumber
  stop_pid "$DIR/pipewire.pid" pipewire
  stop_pid "$DIR/dbus.pid" dbus-daemon
  rm -f "$DIR/env"
}
has_socket() { [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]]; }
has_sink() { pactl list short sinks | grep -q zt_sink; }
sink_is_default() { pactl set-default-sink zt_sink && [[ "$(pactl get-default-sink)" == zt_sink ]]; }
daemon() { # name: started in a session of its own, output to DIR/name.log
  setsid "$1" </dev/null >"$DIR/$1.log" 2>&1 &
  echo $! >"$DIR/$1.pid"
}

case "$cmd" in
start)
  prepare_start
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$DIR/dbus.addr" 4>"$DIR/dbus.pid"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$DIR/dbus.addr")
  export DBUS_SESSION_BUS_ADDRESS
  daemon pipewire
  wait_for "$DIR/pipewire.pid" has_socket || fail "pipewire did not start within 30 s"
  daemon wireplumber
  daemon pipewire-pulse
  wait_for "$DIR/pipewire-pulse.pid" answers || fail "pipewire-pulse did not answer within 30 s"
  pactl load-module module-null-sink "${NULL_SINK_ARGS[@]}" >/dev/null || fail "the null sink did not load"
  wait_for "$DIR/pipewire-pulse.pid" has_sink || fail "the null sink did not appear"
  # WirePlumber may still be choosing its own default; the null sink must win.
  wait_for "$DIR/pipewire-pulse.pid" sink_is_default || fail "the null sink did not become the default"
  # Clients need only the sockets (the PulseAudio one and PipeWire's own): the bus stays the server's.
  print_env
  ;;
stop) stop_all ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
