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
    """(seconds, rms) of the recording's sounding 20 ms windows, once sound has been followed by half a second
    of silence; underruns inside the sound only add silence, which is not counted."""
    samples = recorder.samples()
    n = int(recorder.RATE * window_s)
    sounding = []
    for i in range(0, len(samples) - n + 1, n):
        rms = math.sqrt(sum(x * x for x in samples[i:i + n]) / n)
        if rms > threshold:
            sounding.append((i, rms))
    if not sounding or len(samples) - sounding[-1][0] < 0.5 * recorder.RATE:
        return None
    return len(sounding) * window_s, math.sqrt(sum(r * r for _, r in sounding) / len(sounding))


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
        for _ in range(20):
            os.kill(pacat, signal.SIGSTOP)
            try:
                time.sleep(0.1)
            finally:
                os.kill(pacat, signal.SIGCONT)
            time.sleep(0.2)
        player.say(self.tone)

        seconds, rms = harness.wait_for(lambda: heard_tone(recorder), 20, "the clip on the player's stream")
        # In full and once; on a loaded machine the monitor may hear a few windows twice (rewinds) or cut in two.
        self.assertGreater(seconds, TONE_S - 0.1)
        self.assertLess(seconds, TONE_S * 1.5)
        self.assertAlmostEqual(rms, 0.3 / math.sqrt(2), delta=0.03)


if __name__ == "__main__":
    unittest.main(verbosity=2)
