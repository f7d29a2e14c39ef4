"""The end-to-end test's player against the real sound server of the test command (PULSE_SERVER): what it is
told to say is heard, also after its stream has underrun again and again, as on a loaded machine.

Needs pacat and parec.
"""
import array
import math
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest
import wave

import harness

RATE = 22050
TONE_S = 1.0


def tone_wav(path, seconds, freq=440.0, ampl=0.3):
    samples = array.array("h", (int(ampl * 32767 * math.sin(2 * math.pi * freq * i / RATE))
                                for i in range(int(seconds * RATE))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())
    return path


def heard_tone(recorder, window_s=0.02, threshold=0.005):
    """(seconds, rms) of what plays in the recording's sounding 20 ms windows, once sound has been followed by half
    a second of silence. A stream that underruns is heard as digital silence (exact zeros) until its player
    catches up, also inside a sounding window: those frames show how steadily the loaded machine ran the player,
    not what it played, so neither the length nor the level counts them."""
    samples = recorder.samples()
    n = int(recorder.RATE * window_s)
    playing, energy, last = 0, 0.0, None
    for i in range(0, len(samples) - n + 1, n):
        window = samples[i:i + n]
        if math.sqrt(sum(x * x for x in window) / n) > threshold:
            frames = [x for x in window if x != 0.0]
            playing += len(frames)
            energy += sum(x * x for x in frames)
            last = i
    if last is None or len(samples) - last < 0.5 * recorder.RATE:
        return None
    return playing / recorder.RATE, math.sqrt(energy / playing)


def stall(pid, times, stopped_s, running_s):
    """Stops and continues `pid` `times` times."""
    for _ in range(times):
        os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(stopped_s)
        finally:
            os.kill(pid, signal.SIGCONT)
        time.sleep(running_s)


class PlayerTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("PULSE_SERVER"):
            self.skipTest("no sound server: PULSE_SERVER is unset")
        self.work = tempfile.mkdtemp(prefix="zt-player-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.tone = tone_wav(os.path.join(self.work, "tone.wav"), TONE_S)

    def test_a_clip_said_after_many_underruns_is_heard_once_in_full(self):
        player = harness.Player()
        self.addCleanup(player.close)
        recorder = harness.Recorder(player.sink_input, os.path.join(self.work, "player.raw"))
        self.addCleanup(recorder.close)
        pacat = next(p for p in harness.descendants(player.pid) if harness.process_name(p) == "pacat")

        # As on a loaded machine: pacat misses its turn again and again, and each time its stream underruns.
        stall(pacat, 20, 0.1, 0.2)
        player.say(self.tone)
        # And so it goes on while the clip plays, cutting it into pieces with silence between.
        stalls = threading.Thread(target=stall, args=(pacat, 20, 0.04, 0.04))
        stalls.start()
        try:
            seconds, rms = harness.wait_for(lambda: heard_tone(recorder), 20, "the clip on the player's stream")
        finally:
            stalls.join()
        # In full and once.
        self.assertGreater(seconds, TONE_S - 0.1)
        self.assertLess(seconds, TONE_S * 1.5)
        self.assertAlmostEqual(rms, 0.3 / math.sqrt(2), delta=0.03)


if __name__ == "__main__":
    unittest.main(verbosity=2)
