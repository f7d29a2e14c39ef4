"""CPU cost of the page in the real window while a run-like stream of events goes on, against a floor page.

page_cpu_bench.py --exe PATH [--seconds 60] [--rounds 1] [--cards 200] [--screenshots DIR]

Two copies of the WebDriver build, each in its window under its own Xvfb as the end-to-end test starts it,
side by side and measured over the same spans, so that the machine's changing load falls on both alike:
- the floor: a bare page in the same window that changes one element's width at each "level";
- the page, put into a run with fake workers whose player then goes, so that no event but the feed's comes.
Both take the same events, fed through a named pipe (ZT_E2E_EVENT_FIFO) to the core's own emitter, so they
take the road of a run's events (main loop, evaluate_javascript, the page's dispatch). Scenarios:
- idle: no events;
- stream: "level" every 80 ms and four "stage-active" changes a second;
- cards: the same plus one "segment-updated" a second, with --cards cards in the page's feed.
Each is the CPU time (utime + stime from /proc) of the program and of its WebKit processes, as % of one core,
and the page's WebKit time as a ratio to the floor's over the same span. Needs the sound server of the test
command (PULSE_SERVER). Screenshots (with --screenshots): the page idle, during the stream, with the cards.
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
    rms = 0.0015 + 0.014 * burst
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
    """Writes the same events into the pipes of the programs on a schedule, from a thread of its own."""

    def __init__(self, paths):
        self.outs = [open(p, "w") for p in paths]  # each program's reader waits for a writer from its start
        self.lock = threading.Lock()
        self.thread = None
        self.stop = threading.Event()

    def send(self, event, payload):
        text = "%s %s\n" % (event, json.dumps(payload, separators=(",", ":")))
        with self.lock:
            for out in self.outs:
                out.write(text)
                out.flush()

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
        for out in self.outs:
            out.close()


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


def measure(programs, seconds):
    """% of one core over the same `seconds`, by part, for each program."""
    before, t0 = [cpu_seconds(p.pid) for p in programs], time.monotonic()
    time.sleep(seconds)
    after, t1 = [cpu_seconds(p.pid) for p in programs], time.monotonic()
    return [{k: 100 * (a[k] - b[k]) / (t1 - t0) for k in b} for a, b in zip(after, before)]


def settle(programs, quiet=3.0, limit=60):
    """Waits until each program with its WebKit processes has been quiet for three seconds in a row: a page
    load keeps WebKit busy for several seconds."""
    calm, until = 0, time.monotonic() + limit
    while calm < 3 and time.monotonic() < until:
        busy = any(r["core"] + r["webkit"] >= quiet for r in measure(programs, 1))
        calm = 0 if busy else calm + 1


class Round:
    """The floor and the page, each in its own display, with one feed for both."""

    def __init__(self, args, work, number):
        self.args, self.work, self.number = args, work, number
        self.project = harness.Project(work)
        self.displays, self.programs, self.feed = [], [], None

    def open(self, name):
        display = harness.Display()
        self.displays.append(display)
        fifo = os.path.join(self.work, "events-%s-%d" % (name, self.number))
        os.mkfifo(fifo)
        program = Program(self.args.exe, self.project, display, self.work, "%s-%d" % (name, self.number),
                          watch_cards=False, record=False, env={"ZT_E2E_EVENT_FIFO": fifo,
                                                                "ZORVIKTRANSLATOR_LOG": "warn"})
        self.programs.append(program)
        return program, fifo

    def run(self):
        player = harness.Player()  # before the page's program, whose page lists the sources at its start
        try:
            page, page_fifo = self.open("page")
            page.choose(".panel select", str(player.pid))
            page.press("Start")
            harness.wait_for(lambda: page.status() == "Running", 60, "Running")
        finally:
            player.close()  # the run goes on without audio, so no event but the feed's reaches the page
        floor, floor_fifo = self.open("floor")
        floor.driver.script(FLOOR_PAGE)
        self.feed = Feed([floor_fifo, page_fifo])
        both = [floor, page]
        results = {}

        # The page's load scrolled the feed's end into view; a user watching the run sees the stage bar.
        settle(both)

        def at_top():
            page.driver.script("window.scrollTo(0, 0)")
            settle(both)
            return page.driver.script("return window.scrollY") == 0
        harness.wait_for(at_top, 60, "the page to stay at its top")
        results["idle"] = measure(both, self.args.seconds)
        self.shot(page, "page-idle")
        self.feed.start()
        results["stream"] = measure(both, self.args.seconds)
        self.shot(page, "page-stream")
        self.feed.end()
        for sid in range(1, self.args.cards + 1):
            self.feed.send("segment-updated", segment(sid, "spoken"))
            time.sleep(0.005)
        cards = "return document.querySelectorAll('.feed .segment').length"
        harness.wait_for(lambda: page.driver.script(cards) == self.args.cards, 60, "the cards")
        settle(both)
        self.feed.start(segments_from=self.args.cards + 1)
        results["cards"] = measure(both, self.args.seconds)
        self.shot(page, "page-cards")
        self.feed.end()
        return results

    def shot(self, program, name):
        if self.args.screenshots:
            os.makedirs(self.args.screenshots, exist_ok=True)
            program.screenshot(os.path.join(self.args.screenshots, "%s-%d.png" % (name, self.number)))

    def close(self):
        if self.feed:
            self.feed.close()
        for program in self.programs:
            program.close()
        for display in self.displays:
            display.close()


def line(name, r):
    return "%-14s core %5.1f %%  webkit %5.1f %%  core+webkit %5.1f %%  (workers %4.1f %%)" % (
        name, r["core"], r["webkit"], r["core"] + r["webkit"], r["other"])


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
    ratios = {"stream": [], "cards": []}
    try:
        for n in range(1, args.rounds + 1):
            bench = Round(args, work, n)
            try:
                results = bench.run()
            finally:
                bench.close()
            print("round %d, %.0f s each, %% of one core:" % (n, args.seconds))
            for name, (floor, page) in results.items():
                print(line("floor, " + name, floor))
                print(line("page, " + name, page) + ("  webkit page/floor %5.2f" % (page["webkit"] / floor["webkit"])
                                                      if name in ratios else ""))
                if name in ratios:
                    ratios[name].append(page["webkit"] / floor["webkit"])
            sys.stdout.flush()
        if args.rounds > 1:
            for name, values in ratios.items():
                print("webkit page/floor, %s, over %d rounds: median %.2f (%s)" % (
                    name, args.rounds, statistics.median(values), " ".join("%.2f" % v for v in values)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
