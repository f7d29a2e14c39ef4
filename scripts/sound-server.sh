#!/usr/bin/env bash
# A private, headless PulseAudio with a null sink as the default sink, for the tests.
#   scripts/sound-server.sh start DIR   prints the client environment (also written to DIR/env)
#   scripts/sound-server.sh stop DIR    stops what `start` started, by PID
# A 20 ms recorder stays connected to the monitor: without it the null sink renders up to 2 s ahead.
# The null sink does not rewind: after an underrun the server would rewrite what it had already rendered, and a
# monitor, which has handed that out already, would lose those milliseconds of the stream that came back.
# Shared memory is off: with memfd blocks, a stream's monitor makes the server pass one client's blocks on to
# another, and under load that ends in an assertion that aborts the server.
set -euo pipefail
cmd=${1:?start|stop}
DIR=$(realpath -m "${2:?directory}")
SOCK="$DIR/xdg/pulse/native"
export XDG_RUNTIME_DIR="$DIR/xdg"
export PULSE_SERVER="unix:$SOCK"

# shellcheck source=scripts/sound-server-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/sound-server-common.sh"
stop_all() {
  stop_pid "$DIR/keeper.pid" parec
  stop_pid "$DIR/pulseaudio.pid" pulseaudio
  rm -f "$DIR/env"
}
low_latency() {
  local lat
  lat=$(pactl list sinks | sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' | head -1)
  [[ -n "$lat" && "$lat" -lt 100000 ]]
}

case "$cmd" in
start)
  prepare_start
  HOME="$DIR/home" setsid pulseaudio -n --daemonize=no --use-pid-file=no \
    --exit-idle-time=-1 --disallow-exit=yes --realtime=no --high-priority=no --disable-shm=yes \
    --log-target=stderr --log-level=notice \
    --load="module-null-sink ${NULL_SINK_ARGS[*]} norewinds=1" \
    --load="module-native-protocol-unix socket=$SOCK auth-anonymous=1" \
    </dev/null >"$DIR/pulseaudio.log" 2>&1 &
  echo $! >"$DIR/pulseaudio.pid"
  wait_for "$DIR/pulseaudio.pid" answers || fail "pulseaudio did not answer within 30 s"
  pactl set-default-sink zt_sink >/dev/null || fail "the null sink did not become the default"
  setsid parec --latency-msec=20 --device=zt_sink.monitor --client-name=zt-keeper \
    </dev/null >/dev/null 2>>"$DIR/pulseaudio.log" &
  echo $! >"$DIR/keeper.pid"
  wait_for "$DIR/keeper.pid" low_latency || echo "the null sink's latency stayed at 100 ms or more" >&2
  print_env
  ;;
stop) stop_all ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
