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

# shellcheck source=scripts/pid-files.sh
source "$(dirname "${BASH_SOURCE[0]}")/pid-files.sh"

case "$cmd" in
start)
  mkdir -p "$DIR/xdg" "$DIR/home"
  chmod 700 "$DIR/xdg"
  if pactl info >/dev/null 2>&1; then echo "a sound server already answers on $PULSE_SERVER" >&2; exit 1; fi
  HOME="$DIR/home" setsid pulseaudio -n --daemonize=no --use-pid-file=no \
    --exit-idle-time=-1 --disallow-exit=yes --realtime=no --high-priority=no --disable-shm=yes \
    --log-target=stderr --log-level=notice \
    --load="module-null-sink sink_name=zt_sink rate=48000 channels=2 format=float32le norewinds=1" \
    --load="module-native-protocol-unix socket=$SOCK auth-anonymous=1" \
    </dev/null >"$DIR/pulseaudio.log" 2>&1 &
  echo $! >"$DIR/pulseaudio.pid"
  for _ in $(seq 1 100); do
    if ! alive "$(cat "$DIR/pulseaudio.pid")"; then cat "$DIR/pulseaudio.log" >&2; exit 1; fi
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink zt_sink >/dev/null
      setsid parec --latency-msec=20 --device=zt_sink.monitor --client-name=zt-keeper \
        </dev/null >/dev/null 2>>"$DIR/pulseaudio.log" &
      echo $! >"$DIR/keeper.pid"
      for _ in $(seq 1 60); do
        lat=$(pactl list sinks | sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' | head -1)
        [[ -n "$lat" && "$lat" -lt 100000 ]] && break
        sleep 0.1
      done
      printf 'export XDG_RUNTIME_DIR=%q\nexport PULSE_SERVER=%q\n' "$XDG_RUNTIME_DIR" "$PULSE_SERVER" | tee "$DIR/env"
      exit 0
    fi
    sleep 0.1
  done
  echo "pulseaudio did not answer within 10 s" >&2
  stop_pid "$DIR/pulseaudio.pid" pulseaudio
  exit 1
  ;;
stop)
  stop_pid "$DIR/keeper.pid" parec
  stop_pid "$DIR/pulseaudio.pid" pulseaudio
  rm -f "$DIR/env"
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
