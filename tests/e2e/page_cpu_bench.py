"""CPU cost of the page in the real window while a run-like stream of events goes on, against a floor page.

page_cpu_bench.py --exe PATH [--seconds 60] [--rounds 1] [--cards 200] [--screenshots DIR]

Screenshots (with --screenshots): the page idle, during the stream and during the stream with the cards.

The WebDriver build of the program under Xvfb, as the end-to-end test starts it, with its events fed through
a named pipe (ZT_E2E_EVENT_FIFO): the core's own emitter delivers them to the page, so they take the road of
a run's events (main loop, evaluate_javascript, the page's dispatch). No speech: the page is put into a run
with fake workers, then the player it listens to goes, so that every event comes from the feed.
Each scenario measures the CPU time (utime + stime from /proc) of the program and of its WebKit processes
over the same span:
- floor: a bare page in the same window that changes one element's width at each "level" of stream;
- idle: the page running, no events;
- stream: "level" every 80 ms and four "stage-active" changes a second;
- cards: the same plus one "segment-updated" a second, with --cards cards in the feed.
Each round runs all four and prints them as % of one core and as ratios to the floor of that round.
Needs the sound server of the test command (PULSE_SERVER).
"""
import argparse
import json
import math
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

import harness
from program import Program

LEVEL_S = 0.08
STAGE_S = 0.25
SEGMENT_S = 1.0
TICK = os.sysconf("SC_CLK_TCK")

# What the floor page is: one bar whose width follows "level", nothing else; the shell's listeners stay.
FLOOR_PAGE = r"""
document.head.replaceChildren();
document.body.replaceChildren();
document.body.style.cssText = 'margin: 0; background: #1a1a1e';
const bar = document.createElement('div');
bar.style.cssText = 'height: 10px; width: 0; background: #d9478f';
document.body.append(bar);
window.__ztDispatch = (id, event, payload) => {
  if (event === 'level') bar.style.width = Math.min(100, (payload[0] / 0.024) * 100) + '%';
};
"""

STAGES = [["transcribing", True], ["transcribing", False], ["translating", True], ["translating", False],
          ["speaking", True], ["speaking", False]]
KINDS = ["detected", "transcribing", "translating", "queued", "speaking", "spoken"]


def level(t):
    """A speech-like level: bursts of about a second over a low floor, against a threshold that drifts."""
    burst = max(0.0, math.sin(2 * math.pi * t / 2.3)) * (0.6 + 0.4 * math.sin(2 * math.pi * t * 3.1))
    rms = 0.0015 + 0.03 * burst
    threshold = 0.004 + 0.001 * math.sin(2 * math.pi * t / 17)
    return [round(rms, 6), round(threshold, 6)]


def segment(sid, kind):
    heard = kind not in ("detected", "transcribing")
    said = kind in ("queued", "speaking", "spoken")
    return {"id": sid, "detected_at_ms": 1700000000000 + sid * 1500,
            "asr_text": "heard text of segment %d, long enough to wrap like a real sentence does" % sid if heard else None,
            "translated_text": "translated text of segment %d as it would be spoken" % sid if said else None,
            "state": {"kind": kind}, "spoken": kind == "spoken",
            "latency": {"asr_ms": 310 if heard else None, "translate_ms": 180 if said else None,
                        "queue_wait_ms": 12 if said else None, "speak_ms": 420 if kind == "spoken" else None,
                        "total_ms": 922 if kind == "spoken" else 0}}


class Feed:
    """Writes events into the program's pipe on a schedule, from a thread of its own."""

    def __init__(self, path):
        self.out = open(path, "w")  # the program's reader is waiting for a writer from its start
        self.lock = threading.Lock()
        self.thread = None
        self.stop = threading.Event()

    def send(self, event, payload):
        with self.lock:
            self.out.write("%s %s\n" % (event, json.dumps(payload, separators=(",", ":"))))
            self.out.flush()

    def start(self, segments_from=None):
        """level, stage-active and, from segment id `segments_from` on, one segment-updated a second."""
        self.stop.clear()
        self.thread = threading.Thread(target=self._run, args=(segments_from,), daemon=True)
        self.thread.start()

    def _run(self, segments_from):
        start = time.monotonic()
        due = {"level": 0.0, "stage": 0.0, "segment": 0.0}
        n = {"stage": 0, "segment": 0}
        while not self.stop.is_set():
            now = time.monotonic() - start
            if now >= due["level"]:
                self.send("level", level(now))
                due["level"] += LEVEL_S
            if now >= due["stage"]:
                self.send("stage-active", STAGES[n["stage"] % len(STAGES)])
                n["stage"] += 1
                due["stage"] += STAGE_S
            if segments_from is not None and now >= due["segment"]:
                i = n["segment"]
                self.send("segment-updated", segment(segments_from + i // len(KINDS), KINDS[i % len(KINDS)]))
                n["segment"] += 1
                due["segment"] += SEGMENT_S
            self.stop.wait(max(0.0, min(due.values()) - (time.monotonic() - start)))

    def end(self):
        if self.thread:
            self.stop.set()
            self.thread.join()
            self.thread = None

    def close(self):
        self.end()
        self.out.close()


def cpu_seconds(pid):
    """(program, its WebKit processes, its other children) in CPU seconds so far."""
    out = {"core": 0, "webkit": 0, "other": 0}
    for p in harness.descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                stat = f.read()
            with open("/proc/%d/comm" % p) as f:
                comm = f.read().strip()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        out["core" if p == pid else "webkit" if comm.startswith("WebKit") else "other"] += ticks
    return {k: v / TICK for k, v in out.items()}


def measure(program, seconds):
    """% of one core over `seconds`, by part."""
    before, t0 = cpu_seconds(program.pid), time.monotonic()
    time.sleep(seconds)
    after, t1 = cpu_seconds(program.pid), time.monotonic()
    return {k: 100 * (after[k] - before[k]) / (t1 - t0) for k in before}


def settle(program, quiet=3.0, limit=60):
    """Waits until the program and its WebKit processes have been quiet for three seconds in a row: a page
    load keeps WebKit busy for several seconds."""
    calm, until = 0, time.monotonic() + limit
    while calm < 3 and time.monotonic() < until:
        r = measure(program, 1)
        calm = calm + 1 if r["core"] + r["webkit"] < quiet else 0


class Bench:
    def __init__(self, args, work, display):
        self.args, self.work, self.display = args, work, display
        self.project = harness.Project(work)
        self.count = 0

    def open(self, name):
        self.count += 1
        fifo = os.path.join(self.work, "events-%d" % self.count)
        os.mkfifo(fifo)
        program = Program(self.args.exe, self.project, self.display, self.work, "%s-%d" % (name, self.count),
                          watch_cards=False, record=False, env={"ZT_E2E_EVENT_FIFO": fifo,
                                                                "ZORVIKTRANSLATOR_LOG": "warn"})
        return program, Feed(fifo)

    def floor(self):
        program, feed = self.open("floor")
        try:
            program.driver.script(FLOOR_PAGE)
            settle(program)
            feed.start()
            result = measure(program, self.args.seconds)
            feed.end()
            return result
        finally:
            feed.close()
            program.close()

    def page(self, round_no):
        player = harness.Player()  # before the program, whose page lists the sources at its start
        try:
            program, feed = self.open("page")
            program.choose(".panel select", str(player.pid))
            program.press("Start")
            harness.wait_for(lambda: program.status() == "Running", 60, "Running")
        finally:
            player.close()  # the run goes on without audio, so no event but the feed's reaches the page
        try:
            settle(program)
            results = {"idle": measure(program, self.args.seconds)}
            self.shot(program, "page-idle-%d.png" % round_no)
            feed.start()
            results["stream"] = measure(program, self.args.seconds)
            self.shot(program, "page-stream-%d.png" % round_no)
            feed.end()
            for sid in range(1, self.args.cards + 1):
                feed.send("segment-updated", segment(sid, "spoken"))
                time.sleep(0.005)
            cards = "return document.querySelectorAll('.feed .segment').length"
            harness.wait_for(lambda: program.driver.script(cards) == self.args.cards, 60, "the cards")
            settle(program)
            feed.start(segments_from=self.args.cards + 1)
            results["cards"] = measure(program, self.args.seconds)
            self.shot(program, "page-running-%d.png" % round_no)
            feed.end()
            return results
        finally:
            feed.close()
            program.close()

    def shot(self, program, name):
        if self.args.screenshots:
            os.makedirs(self.args.screenshots, exist_ok=True)
            program.screenshot(os.path.join(self.args.screenshots, name))


def line(name, r, floor):
    total = r["core"] + r["webkit"]
    return "%-7s core %5.1f %%  webkit %5.1f %%  core+webkit %5.1f %%  (workers %4.1f %%)  webkit/floor %5.2f" % (
        name, r["core"], r["webkit"], total, r["other"], r["webkit"] / floor["webkit"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cards", type=int, default=200)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if not os.environ.get("PULSE_SERVER"):
        sys.exit("no sound server: source the env of scripts/sound-server.sh first")
    work = tempfile.mkdtemp(prefix="zt-page-cpu-bench-")
    display = harness.Display()
    ratios = {"stream": [], "cards": []}
    try:
        bench = Bench(args, work, display)
        for n in range(1, args.rounds + 1):
            # The floor and the page take turns at going first, so that a change in the machine's load
            # does not always fall on the same side.
            if n % 2:
                floor, page = bench.floor(), bench.page(n)
            else:
                page = bench.page(n)
                floor = bench.floor()
            print("round %d, %.0f s each, %% of one core:" % (n, args.seconds))
            print(line("floor", floor, floor))
            for name in ("idle", "stream", "cards"):
                print(line(name, page[name], floor))
            for name in ratios:
                ratios[name].append(page[name]["webkit"] / floor["webkit"])
            sys.stdout.flush()
        if args.rounds > 1:
            for name, values in ratios.items():
                print("webkit %s/floor over %d rounds: median %.2f (%s)" % (
                    name, args.rounds, statistics.median(values), " ".join("%.2f" % v for v in values)))
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
