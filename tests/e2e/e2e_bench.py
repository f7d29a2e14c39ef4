"""Benchmarks of the whole program, each against the application core alone where that baseline applies.

e2e_bench.py --exe PATH --core-probe PATH [--segments N] [--memory-segments N] [--stops N]

- latency: detected -> spoken per segment, with instant fake workers and a Piper that hands back a ready
  0.5 s clip, in the window (event arrival in the page) and in the core alone (event emission, core_probe);
  also detected -> end of speaking (the speaker's light going off after Play) minus the clip's playing time.
- memory: resident memory of the program (and of its WebKit processes) after 10 and after N segments.
- stop: Stop pressed with idle stages until the page shows Stopped; stop_pipeline in the core alone.
Needs the sound server of the test command (PULSE_SERVER). Prints one line per figure.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

import harness
from program import Program

CLIP_S = 0.5


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def per_segment(events):
    """(detected -> spoken, detected -> speaking off minus the clip) in ms per spoken segment, from
    [time ms, event, payload] in arrival order."""
    detected, spoken, done = {}, {}, {}
    speaking = None
    for t, name, payload in events:
        if name == "segment-updated":
            kind = payload["state"]["kind"]
            if kind == "detected":
                detected.setdefault(payload["id"], t)
            elif kind == "spoken":
                spoken[payload["id"]] = t
                speaking = payload["id"]
        elif name == "stage-active" and payload == ["speaking", False] and speaking is not None:
            done[speaking] = t
            speaking = None
    ids = [i for i in detected if i in spoken and i in done]
    return ([spoken[i] - detected[i] for i in ids], [done[i] - detected[i] - CLIP_S * 1000 for i in ids])


def summary(label, values):
    return "%s: n=%d p50=%.1f ms p99=%.1f ms" % (label, len(values), percentile(values, 50), percentile(values, 99))


class CoreProbe:
    """The core alone: commands in, answers and timed events out."""

    def __init__(self, path, project, extra_env=None):
        env = dict(os.environ, ZORVIKTRANSLATOR_ROOT=project.root, NO_COLOR="1", ZORVIKTRANSLATOR_LOG="warn")
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.events, self.answers = [], []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            kind, rest = line.rstrip("\n").split(" ", 1)
            with self.cond:
                if kind == "event":
                    t, name, payload = rest.split(" ", 2)
                    self.events.append([float(t), name, json.loads(payload)])
                else:
                    self.answers.append((time.monotonic(), rest))
                self.cond.notify_all()

    def call(self, name, args=None, timeout=60):
        with self.cond:
            before = len(self.answers)
        sent = time.monotonic()
        self.proc.stdin.write("%s %s\n" % (name, json.dumps(args or {})))
        self.proc.stdin.flush()
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.answers) > before, timeout):
                raise AssertionError("no answer to " + name)
            at, answer = self.answers[before]
        if not answer.startswith("ok"):
            raise AssertionError("%s: %s" % (name, answer))
        return (at - sent) * 1000

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            harness.stop(self.proc)


def clip(work, seconds, text="Hello there"):
    return harness.speech_wav(os.path.join(work, "clip-%.2f.wav" % seconds), text, seconds)


def silence(work, seconds):
    path = os.path.join(work, "silence-%.2f.wav" % seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"\0" * int(22050 * seconds) * 2)
    return path


def start_config(pid, mode="balanced"):
    return {"pid": pid, "source_lang": "en", "target_lang": "en", "latency_mode": mode, "asr_model": None,
            "tts_engine": None, "tts_voice": None, "translation_engine": None}


def latency(args, work, display):
    speech, gap = clip(work, CLIP_S), silence(work, 1.5)
    project = harness.Project(work, behaviour={"piper_wav": clip(work, CLIP_S, "Good day")})
    results = {}
    for where in ("core", "window"):
        player = harness.Player()
        try:
            if where == "core":
                probe = CoreProbe(args.core_probe, project)
                probe.call("start_pipeline", {"config": start_config(player.pid)})
            else:
                program = Program(args.exe, project, display, work, "bench-latency", watch_cards=False)
                program.choose(".panel select", str(player.pid))
                program.choose_labelled("Source language", "en")
                program.press("Start")
                harness.wait_for(lambda: program.status() == "Running", 30, "Running")
            for _ in range(args.segments):
                player.say(speech)
                player.say(gap)
            time.sleep(args.segments * (CLIP_S + 1.5) + 3)
            if where == "core":
                events = list(probe.events)
                probe.close()
            else:
                events = program.events()
                program.close()
        finally:
            player.close()
        results[where] = per_segment(events)
    for i, label in enumerate(("detected->spoken", "detected->speaking done - clip")):
        core, window = results["core"][i], results["window"][i]
        print(summary("latency %s, core alone" % label, core))
        print(summary("latency %s, window" % label, window))
        print("latency %s, shell+page share: p50 %+.1f ms, p99 %+.1f ms" % (
            label, percentile(window, 50) - percentile(core, 50), percentile(window, 99) - percentile(core, 99)))


def memory(args, work, display):
    speech, gap = clip(work, 0.6), silence(work, 0.4)
    project = harness.Project(work, behaviour={"piper_wav": clip(work, CLIP_S, "Good day")})
    player = harness.Player()
    program = Program(args.exe, project, display, work, "bench-memory", watch_cards=False)
    try:
        program.choose(".panel select", str(player.pid))
        program.driver.click(program.driver.find("input[value='ultra-low']"))
        program.press("Start")
        harness.wait_for(lambda: program.status() == "Running", 30, "Running")
        spoken = "return document.querySelectorAll('.feed .segment:not(.state-pending)').length"

        def feed(count):
            for _ in range(count):
                player.say(speech)
                player.say(gap)

        feed(10)
        harness.wait_for(lambda: program.driver.script(spoken) >= 10, 60, "10 segments")
        time.sleep(1)
        own10, all10 = rss_of(program.pid), harness.resident_kib(program.pid)
        feed(args.memory_segments - 10)
        harness.wait_for(lambda: program.driver.script(spoken) >= args.memory_segments,
                         args.memory_segments * 2 + 60, "%d segments" % args.memory_segments, interval=2)
        time.sleep(1)
        own, total = rss_of(program.pid), harness.resident_kib(program.pid)
        n = program.driver.script(spoken)
        kinds = program.driver.script(
            "return [...document.querySelectorAll('.feed .segment-status')].map(s => s.className)")
        print("memory: %d segments finished (%s)" % (n, {k: kinds.count(k) for k in set(kinds)}))
        print("memory, program process: %.1f MiB after 10, %.1f MiB after %d: %+.2f KiB per segment" % (
            own10 / 1024, own / 1024, n, (own - own10) / (n - 10)))
        print("memory, program with its WebKit processes: %.1f MiB after 10, %.1f MiB after %d: %+.2f KiB per segment"
              % (all10 / 1024, total / 1024, n, (total - all10) / (n - 10)))
        program.press("Stop")
    finally:
        program.close()
        player.close()


def rss_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def stop_latency(args, work, display):
    project = harness.Project(work)
    player = harness.Player()
    try:
        probe = CoreProbe(args.core_probe, project)
        core = []
        for _ in range(args.stops):
            probe.call("start_pipeline", {"config": start_config(player.pid)})
            time.sleep(1.0)
            core.append(probe.call("stop_pipeline"))
        probe.close()
        program = Program(args.exe, project, display, work, "bench-stop")
        window = []
        try:
            program.choose(".panel select", str(player.pid))
            for _ in range(args.stops):
                program.press("Start")
                harness.wait_for(lambda: program.status() == "Running", 30, "Running")
                time.sleep(1.0)
                mark = len(program.driver.script("return window.__e2e.statuses"))
                program.press("Stop")
                harness.wait_for(lambda: program.status() == "Stopped", 30, "Stopped")
                clicks = program.driver.script("return window.__e2e.clicks")
                pressed = [t for t, text in clicks if text.strip() == "Stop"][-1]
                shown = [t for t, i, text in program.driver.script("return window.__e2e.statuses")[mark:]
                         if i == "status" and text == "Stopped"][0]
                window.append(shown - pressed)
        finally:
            program.close()
        print(summary("stop, idle stages, core alone (stop_pipeline answered)", core))
        print(summary("stop, idle stages, window (Stop pressed -> Stopped shown)", window))
    finally:
        player.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--core-probe", required=True)
    parser.add_argument("--segments", type=int, default=40)
    parser.add_argument("--memory-segments", type=int, default=1000)
    parser.add_argument("--stops", type=int, default=5)
    parser.add_argument("--only", choices=("latency", "memory", "stop"))
    args = parser.parse_args()
    if not os.environ.get("PULSE_SERVER"):
        sys.exit("no sound server: source the env of scripts/sound-server.sh first")
    work = tempfile.mkdtemp(prefix="zt-e2e-bench-")
    display = harness.Display()
    try:
        for name, bench in (("stop", stop_latency), ("latency", latency), ("memory", memory)):
            if args.only in (None, name):
                bench(args, work, display)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
