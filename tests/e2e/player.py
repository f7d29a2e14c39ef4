"""The application a user translates: plays speech through the sound server as one steady stream.

player.py            then, on standard input, one WAV path per line (16-bit mono, any rate matching the first):
                     each is played once, in order, with silence between; end of input ends the player at once.
The stream (through pacat, its child) is silence whenever nothing is being said, so the player stays one
sink input for its whole life. It keeps at most 60 ms queued for pacat and goes at the pace pacat takes it,
not by the wall clock: time that the stream loses to an underrun is not made up later, so what is queued
never grows and the player never stops reading its input.
"""
import array
import fcntl
import os
import selectors
import subprocess
import sys
import termios
import wave

RATE = 22050
CHUNK = RATE // 50  # 20 ms
AHEAD_BYTES = int(RATE * 0.06) * 2

pacat = subprocess.Popen(["pacat", "--playback", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
                          "--latency-msec=20", "--client-name=e2e-player"], stdin=subprocess.PIPE, bufsize=0)


def queued():
    """Bytes in the pipe that pacat has not read yet."""
    count = array.array("i", [0])
    fcntl.ioctl(pacat.stdin.fileno(), termios.FIONREAD, count)
    return count[0]


queue = bytearray()
sel = selectors.DefaultSelector()
os.set_blocking(sys.stdin.fileno(), False)
sel.register(sys.stdin, selectors.EVENT_READ)
pending = b""
open_input = True
while open_input or queue:
    for _ in sel.select(timeout=0.01):
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:  # the end of input ends the player at once
            open_input = False
            queue.clear()
            sel.unregister(sys.stdin)
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            with wave.open(line.decode().strip(), "rb") as w:
                assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
                queue += w.readframes(w.getnframes())
    while queued() < AHEAD_BYTES:
        chunk = bytes(queue[: CHUNK * 2])
        del queue[: CHUNK * 2]
        pacat.stdin.write(chunk + b"\0" * (CHUNK * 2 - len(chunk)))
pacat.stdin.close()
pacat.wait()
