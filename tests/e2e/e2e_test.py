"""The whole program as a user runs it: the real executable in its window under Xvfb, the real sound server,
a player application speaking, fake workers behind the real worker command lines, a Piper that speaks.

e2e_test.py --exe PATH --artefacts DIR [unittest options]

Needs the sound server of the test command (PULSE_SERVER), Xvfb, WebKitWebDriver, espeak-ng, pactl, parec.
The executable must be a build that allows WebDriver automation (ZT_WEBDRIVER=ON); the packaged one does not.
Screenshots of the main moments go to DIR.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import wave

import harness
from program import Program

EXE = None
ARTEFACTS = None

PHRASES = ["Good morning, everybody.", "The train leaves at nine.", "Please close the door."]
SILENCE_S = 1.5
# Pauses inside one spoken clip are shorter; the clips of successive segments lie further apart.
CLIP_GAP_S = 0.8
NO_VOICE = ("Piper voice 'de_DE-thorsten-medium' not found at {root}/models/piper-voices/de_DE-thorsten-medium.onnx. "
            "Download it into models/piper-voices (see models/README.md) or pick a different voice.")


# The selects whose chosen option's text would need more room than the select has, as [text, width, needed].
CUT_SELECTS = r"""
  return [...document.querySelectorAll('.panel select')].filter((s) => s.offsetParent).flatMap((s) => {
    const alone = s.cloneNode(false);
    alone.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0';
    alone.append(s.selectedOptions[0].cloneNode(true));
    s.after(alone);
    const [width, needed] = [s, alone].map((e) => e.getBoundingClientRect().width);
    alone.remove();
    return needed > width ? [[s.selectedOptions[0].textContent, width, needed]] : [];
  });"""
# The heights of the shown selects and text fields, each once.
FIELD_HEIGHTS = r"""
  const fields = document.querySelectorAll('.panel select, .panel input[type=text], .panel input[type=password]');
  return [...new Set([...fields].filter((f) => f.offsetParent).map((f) => f.offsetHeight))];"""


def setUpModule():
    global WORK, DISPLAY, CLIPS, SILENCE
    if not os.environ.get("PULSE_SERVER"):
        raise unittest.SkipTest("no sound server: run through scripts/test.sh")
    WORK = tempfile.mkdtemp(prefix="zt-e2e-")
    DISPLAY = harness.Display()
    CLIPS = [harness.speech_wav(os.path.join(WORK, "phrase-%d.wav" % i), text) for i, text in enumerate(PHRASES)]
    SILENCE = os.path.join(WORK, "silence.wav")
    with wave.open(SILENCE, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"\0" * int(22050 * SILENCE_S) * 2)


def tearDownModule():
    DISPLAY.close()
    shutil.rmtree(WORK, ignore_errors=True)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.closers = []

    def tearDown(self):
        for close in reversed(self.closers):
            try:
                close()
            except Exception as error:  # keep closing the rest
                print("while closing: %r" % error, file=sys.stderr)

    def open_program(self, project, name, **kwargs):
        program = Program(EXE, project, DISPLAY, WORK, name, **kwargs)

        def close():
            if self._failed():
                try:
                    program.screenshot(os.path.join(ARTEFACTS, "failed-%s.png" % name))
                except Exception:
                    pass
                shutil.copy(program.log_path, os.path.join(ARTEFACTS, "failed-%s.log" % name))
            program.close()
        self.closers.append(close)
        return program

    def _failed(self):
        result = self._outcome.result
        return any(test is self for test, _ in result.failures + result.errors)

    def start_player(self):
        player = harness.Player()
        self.closers.append(player.close)
        return player

    def say(self, player, *clips):
        for clip in clips:
            player.say(clip)
            player.say(SILENCE)

    def shot(self, program, name):
        # Under load the web view may hand over a frame before it is painted: a blank image, taken again.
        path = os.path.join(ARTEFACTS, name + ".png")
        program.painted()
        harness.wait_for(lambda: os.path.getsize(program.screenshot(path)) > 10000, 10, "a painted screenshot",
                         interval=0.5)
        # A click sent right after a screenshot was seen lost (1 run in 7); once the page has drawn again, none was.
        program.painted()

    def wait_status(self, program, status, timeout=30):
        program.wait(lambda: program.status() == status, timeout, "the page to show " + status)

    def wait_cards(self, program, done, timeout, what):
        return program.wait(lambda: done(program.cards()) and program.cards(), timeout, what)

    def test_user_path(self):
        project = harness.Project(WORK)
        program = self.open_program(project, "user-path")
        self.assertEqual(program.status(), "Stopped")
        self.assertIsNone(program.banner())
        # The page's update check at its load went to the test's proxy, which refused it.
        check = program.wait(lambda: program.proxy.requests, 30, "the page's update check at the proxy")
        self.assertTrue(check[0].startswith("CONNECT "), check)
        self.shot(program, "1-idle")

        # The player starts after the window opened: Refresh lists it, and it is chosen by its pid.
        player = self.start_player()
        program.press("Refresh")
        option = "option[value='%d']" % player.pid
        program.wait(lambda: program.driver.find_all(option), 10, "the player in the source list")
        self.assertIn("(pid %d)" % player.pid, program.driver.text(program.driver.find(option)))
        program.choose(".panel select", str(player.pid))
        program.choose_labelled("Target language", "en")
        program.press("Start")
        self.wait_status(program, "Running")
        self.assertTrue(program.driver.find_all(".stage-bar"))

        output = harness.wait_for(lambda: harness.sink_input_of(lambda pid: pid == program.pid), 10,
                                  "the program's audio output")
        recorder = harness.Recorder(output["index"], os.path.join(WORK, "program-output.raw"))
        self.closers.append(recorder.close)

        # Five segments in one go: the first three spoken as they come; from the fourth on Piper is slow, so
        # the fifth waits for the speaker until Jump to Live skips it.
        project.behave({"piper_delay_s": 6, "piper_delay_from_call": 4})
        self.say(player, *CLIPS, CLIPS[0], CLIPS[1])
        cards = self.wait_cards(program, lambda cards: len(cards) >= 3 and all(c[2] == "Spoken" for c in cards[:3]),
                                60, "three spoken caption cards")
        for i, (heard, translated, status, enabled) in enumerate(cards[:3]):
            self.assertEqual(heard, "heard segment %d" % (i + 1))
            self.assertEqual(translated, "heard segment %d (en)" % (i + 1))
            self.assertTrue(enabled, "a spoken card can be clicked")
            seen = program.statuses_seen(i)
            self.assertEqual(seen[0], "Detected", seen)
            self.assertEqual(seen[-1], "Spoken", seen)
            self.assertLess(seen.index("Transcribing…"), seen.index("Translating…"), seen)
        # What the recogniser got is the player's speech, at the capture's rate, with the run's language.
        heard = [r for r in project.log("asr") if r.get("samples") and not r["warm_up"]][:3]
        self.assertEqual(len(heard), 3)
        for request, clip in zip(heard, CLIPS):
            self.assertEqual((request["sample_rate"], request["language_hint"]), (48000, "zh"))
            self.assertGreater(request["rms"], 0.01)
            self.assertGreater(request["samples"] / 48000, harness.wav_seconds(clip) * 0.6)
        self.shot(program, "2-running-cards")

        # Each translation was heard on the sink: as long as the speech Piper made for it, and loud enough.
        spoken = [r["text"] for r in project.log("piper")][:3]
        self.assertEqual(len(spoken), 3)
        expected = [self.sounding_seconds(text) for text in spoken]
        spans = harness.wait_for(lambda: self.spans_after(recorder, 0, len(expected)), 20, "three clips on the sink")
        self.assertClips(spans, expected)

        # Jump to Live skips the segment waiting for the speaker; the one being synthesized is still spoken.
        program.wait(lambda: [c[2] for c in program.cards()[3:]] == ["Speaking…", "Queued"], 60,
                     "a segment waiting for the speaker")
        program.press("Jump to Live")
        cards = self.wait_cards(program, lambda cards: [c[2] for c in cards[3:]] ==
                                ["Spoken", "Missed -- skipped by Jump to Live"], 30, "the waiting segment skipped")
        project.behave({})  # Piper reads its behaviour at every call: the replay is quick again
        self.assertEqual(program.status(), "Running")

        # A click on a card plays its translation again (once the fourth segment's clip has played).
        harness.wait_for(lambda: self.spans_after(recorder, 3, 1), 20, "the fourth clip on the sink")
        before = len(harness.sounding_spans(recorder.samples(), recorder.RATE, gap_s=CLIP_GAP_S))
        program.click_card(0)
        replay = harness.wait_for(lambda: self.spans_after(recorder, before, 1), 15, "the replayed clip")
        self.assertClips(replay, expected[:1])
        self.assertIsNone(program.banner())

        program.press("Stop")
        self.wait_status(program, "Stopped")
        self.assertFalse(program.driver.find_all(".stage-bar"))
        self.assertTrue(program.driver.enabled(program.driver.button("Start")))
        self.assertFalse(program.driver.enabled(program.driver.button("Jump to Live")))
        self.assertEqual(len(program.cards()), len(cards), "the run's cards stay after Stop")
        events = [e[1] for e in program.events()]
        self.assertEqual(events[-1], "pipeline-stopped")
        self.assertNotIn("pipeline-error", events)
        for role in ("asr", "translation"):
            pids = [r["started"] for r in project.log(role) if "started" in r]
            self.assertEqual(len(pids), 1, role)
            harness.wait_for(lambda: not harness.descendants(program.pid) & set(pids), 10,
                             "the %s worker to end with the run" % role)
        self.shot(program, "3-stopped")

        # After the run a card still asks for its replay; the core answers that no run is going.
        program.click_card(0)
        program.wait(program.banner, 10, "the replay's error after Stop")

    def test_start_as_soon_as_stopped(self):
        # A run's end shows "Stopped" while its Stop is still on its way back from the core: a Start pressed then
        # stays a start until its own answer, whatever else comes back meanwhile. The program holds the Stop's
        # answer until the page's next command, so that the Start always comes before it.
        project = harness.Project(WORK)
        program = self.open_program(project, "restart", env={"ZT_E2E_HOLD_STOP_ANSWER": "1"})
        program.press("Start")
        self.wait_status(program, "Running")
        stops = len(program.answered("stop_pipeline"))
        program.press("Stop")
        self.wait_status(program, "Stopped")
        program.press("Start")
        clicked = program.last_click("Start")
        looks = []

        def running():
            looks.append(program.run_controls())
            return looks[-1][2] == "Running"
        program.wait(running, 30, "the new run")
        # Every state the page showed since the click, as the page recorded it and as the test saw it.
        self.assertEqual(program.statuses_seen("run", clicked), ["Starting... (disabled)", "Stop"])
        self.assertEqual(program.statuses_seen("status", clicked), ["Running"])
        self.assertEqual(set(looks) - {("Starting...", False, "Stopped", None)}, {("Stop", True, "Running", None)},
                         looks)
        answered = program.wait(lambda: program.answered("stop_pipeline")[stops:], 10, "the Stop's answer")
        self.assertGreater(answered[0], clicked, "the Start came after its Stop's answer")
        self.assertTrue(program.driver.find_all(".stage-bar"))
        pids = [r["started"] for r in project.log("asr") if "started" in r]
        self.assertEqual(len(pids), 2)
        self.assertIn(pids[-1], harness.descendants(program.pid), "the new run's recognition worker")
        self.shot(program, "9-started-again")
        program.press("Stop")
        self.wait_status(program, "Stopped")
        self.assertTrue(program.driver.enabled(program.driver.button("Start")))

    def sounding_seconds(self, text):
        path = os.path.join(WORK, "expected.wav")
        harness.speech_wav(path, text)
        with wave.open(path, "rb") as w:
            frames = w.readframes(w.getnframes())
            rate = w.getframerate()
        import array
        samples = array.array("h")
        samples.frombytes(frames)
        floats = [s / 32768.0 for s in samples]
        return sum(e - s for s, e, _ in harness.sounding_spans(floats, rate, gap_s=CLIP_GAP_S))

    def spans_after(self, recorder, first, count):
        samples = recorder.samples()
        spans = harness.sounding_spans(samples, recorder.RATE, gap_s=CLIP_GAP_S)
        # A clip counts once its end is in the recording: nothing sounds in the last second.
        if len(spans) >= first + count and len(samples) / recorder.RATE - spans[-1][1] > 1.0:
            return spans[first:first + count]
        return None

    def assertClips(self, spans, expected_seconds):
        self.assertEqual(len(spans), len(expected_seconds), spans)
        for (start, end, rms), expected in zip(spans, expected_seconds):
            self.assertGreater(rms, 0.02, "the clip is too quiet")
            self.assertAlmostEqual(end - start, expected, delta=0.15 + 0.1 * expected,
                                   msg="clip of %.2f s heard, %.2f s made" % (end - start, expected))

    def assertBannerInView(self, program):
        shown, top, bottom, height = program.in_view(".error-banner")
        self.assertTrue(shown, "the banner lies at %.1f..%.1f px in a window %d px high" % (top, bottom, height))

    def test_no_recognition_worker(self):
        project = harness.Project(WORK, worker_python=False)
        program = self.open_program(project, "no-recognition-worker")
        # The default window, smaller than the page: it opens at its top, where the header and the banners are.
        self.assertEqual(program.driver.script("return [innerWidth, innerHeight, document.body.scrollHeight > 600]"),
                         [800, 600, True])
        self.assertEqual(program.window_scroll(), 0)
        program.press("Start")
        banner = program.wait(program.banner, 30, "the error banner")
        self.assertTrue(banner.startswith("failed to start ASR worker: failed to spawn ASR python worker: "), banner)
        self.assertIn("(os error 2)", banner)
        self.wait_status(program, "Stopped")
        self.assertTrue(program.driver.enabled(program.driver.button("Start")))
        self.assertEqual(program.cards(), [])
        self.assertBannerInView(program)
        self.shot(program, "4-error-banner")
        program.press("Dismiss")
        # A click's events may still be on their way to the page when the driver answers.
        program.wait(lambda: program.banner() is None, 10, "the banner to go")

    def test_no_piper_voice_for_target(self):
        project = harness.Project(WORK)  # only the English voice
        player = self.start_player()
        program = self.open_program(project, "no-voice")
        program.choose(".panel select", str(player.pid))
        program.choose_labelled("Target language", "de")
        program.press("Start")
        self.wait_status(program, "Running")
        self.say(player, CLIPS[0])
        cards = self.wait_cards(program, lambda cards: cards and cards[0][2].startswith("Error"), 60,
                                "the segment's error")
        heard, translated, status, _ = cards[0]
        self.assertEqual(translated, "heard segment 1 (de)")
        self.assertEqual(status, "Error -- " + NO_VOICE.format(root=project.root))
        self.assertEqual(program.status(), "Running")
        self.assertIsNone(program.banner())
        self.shot(program, "5-no-voice")
        program.press("Stop")
        self.wait_status(program, "Stopped")

    def test_chosen_player_gone_before_start(self):
        project = harness.Project(WORK)
        player = self.start_player()
        program = self.open_program(project, "player-gone")
        program.choose(".panel select", str(player.pid))
        player.close()
        self.assertFalse(os.path.exists("/proc/%d" % player.pid))
        program.press("Start")
        # The run starts, its capture fails at once, and the page says why.
        banner = program.wait(program.banner, 30, "the error banner")
        self.assertEqual(banner, "process %d does not exist" % player.pid)
        self.wait_status(program, "Stopped")
        self.assertTrue(program.driver.enabled(program.driver.button("Start")))
        self.assertEqual(program.cards(), [])
        ends = [e[1] for e in program.events() if e[1].startswith("pipeline-")]
        self.assertEqual(ends, ["pipeline-error", "pipeline-stopped"])
        self.assertBannerInView(program)
        self.shot(program, "7-capture-failed")

    def test_worker_crash_mid_run(self):
        project = harness.Project(WORK, behaviour={"translation_crash_at": 2})
        player = self.start_player()
        program = self.open_program(project, "worker-crash")
        program.choose(".panel select", str(player.pid))
        program.press("Start")
        self.wait_status(program, "Running")
        self.say(player, *CLIPS)
        cards = self.wait_cards(program, lambda cards: len(cards) == 3 and all(
            c[2] == "Spoken" or c[2].startswith("Error") for c in cards), 60, "three finished segments")
        self.assertEqual(cards[0][2], "Spoken")
        self.assertEqual(cards[1][:3], ("heard segment 2", None,
                                        "Error -- translation worker closed its stdout (process likely crashed)"))
        # The run goes on: the next segment is heard and fails at the dead worker in its turn.
        self.assertEqual(cards[2][0], "heard segment 3")
        self.assertTrue(cards[2][2].startswith("Error -- "), cards[2])
        self.assertEqual(program.status(), "Running")
        self.assertIsNone(program.banner())
        self.shot(program, "6-worker-crash")
        # The cards took the window down to the feed's end; a failure reported now comes into view.
        self.assertGreater(program.window_scroll(), 0)
        program.deliver("pipeline-error", "the sound server went away")
        program.wait(program.banner, 10, "the error banner")
        self.assertBannerInView(program)
        program.press("Stop")
        self.wait_status(program, "Stopped")

    def run_workers(self, project, program):
        """The pids of the running recognition and translation workers (both run once a Start has answered)."""
        def running():
            started = {r["started"] for role in ("asr", "translation") for r in project.log(role) if "started" in r}
            pids = started & harness.descendants(program.pid)
            return pids if len(pids) == 2 else None
        return harness.wait_for(running, 10, "the run's two workers")

    def running_program(self, name):
        """A program in a project of its own, with a run going: the project, the program and the run's workers."""
        project = harness.Project(WORK)
        program = self.open_program(project, name)
        program.press("Start")
        self.wait_status(program, "Running")
        return project, program, self.run_workers(project, program)

    def assertStartsAfresh(self, program, project, old_workers):
        """The page loaded anew after its run had ended: it shows Stopped, and its Start starts a run that stays."""
        self.assertFalse(harness.descendants(program.pid) & old_workers, "a worker of the run outlived its page")
        self.assertEqual(program.run_controls()[:3], ("Start", True, "Stopped"))
        program.press("Start")
        self.wait_status(program, "Running")
        self.assertEqual(program.run_controls(), ("Stop", True, "Running", None))
        self.assertNotIn("pipeline-stopped", [e[1] for e in program.events()], "an end reached the new page")
        self.run_workers(project, program)
        program.press("Stop")
        self.wait_status(program, "Stopped")

    def test_page_reloaded_during_a_run(self):
        # WebDriver's Refresh reloads the page as the web view's own Reload did: the run ends first, as Stop ends it.
        project, program, workers = self.running_program("reload")
        program.driver.call("POST", "/refresh", timeout=60)
        program.loaded_again()
        self.assertStartsAfresh(program, project, workers)

    def test_page_process_killed_during_a_run(self):
        # The page's web process ends (SIGKILL, as the out-of-memory killer ends it): the run ends with it and the
        # page comes back saying so.
        project, program, workers = self.running_program("page-killed")
        pages = program.web_processes()
        self.assertTrue(pages)
        for pid in pages:
            os.kill(pid, signal.SIGKILL)
        program.attach_again()
        program.loaded_again()
        self.assertEqual(program.wait(program.banner, 10, "the banner"),
                         "The window's page stopped (its web process crashed) and has been loaded again; a run that "
                         "was going was stopped with it.")
        self.assertBannerInView(program)
        self.shot(program, "10-page-ended")
        with open(program.log_path, errors="replace") as f:
            self.assertIn('the page\'s web process ended; the run is stopped and the page loaded again window="main" '
                          'reason="crashed"', f.read())
        self.assertStartsAfresh(program, project, workers)

    def test_page_closes_its_window(self):
        # A close the page asks for closes the window, as its title bar does, and with it the program.
        for name, what, close in (("close-window", "WebDriver's Close Window",
                                   lambda driver: driver.call("DELETE", "/window")),
                                  ("window-close", "window.close()", lambda driver: driver.script("window.close()"))):
            program = self.open_program(harness.Project(WORK), name)
            try:
                close(program.driver)
            except harness.WebDriverError:
                pass  # the driver may find the window gone before it answers
            program.wait(lambda: not program.running(), 30, "the program to end after " + what)

    def test_feed_shows_its_newest_card(self):
        # From the top of a long feed, every change brings the newest card into view in the web view itself. The
        # cards are handed to the page as the shell delivers events, without a run.
        program = self.open_program(harness.Project(WORK), "feed", watch_cards=False)

        def segment(i, kind, times=1):
            text = "segment %d, long enough to wrap like a sentence does. " % i
            return {"id": i, "detected_at_ms": i * 1000, "asr_text": ("heard " + text) * times,
                    "translated_text": ("translated " + text) * times if kind == "spoken" else "",
                    "state": {"kind": kind}, "spoken": kind == "spoken",
                    "latency": {"asr_ms": 1, "translate_ms": 1, "queue_wait_ms": 1, "speak_ms": 1, "total_ms": 4}}
        program.deliver("segment-updated", *[segment(i, "spoken") for i in range(1, 39)],
                        segment(39, "translating"), segment(40, "detected"))
        program.feed_end()
        for what, change in (("an update of the card at the top", segment(2, "spoken", 2)),
                             ("one new card", segment(41, "detected")),
                             ("a new card taller than the cards so far", segment(42, "spoken", 4)),
                             ("an update of an earlier card out of view", segment(39, "spoken", 3))):
            program.driver.script("const feed = document.querySelector('.feed'); feed.scrollTop = -feed.scrollHeight")
            program.deliver("segment-updated", change)
            self.assertEqual(program.feed_end(), {"short": 0, "newestShown": True}, what)
        # At its end, the feed shows a new card and a card that grows without a scroll, which would show the
        # web view's overlay scrollbars, drawn at 60 frames a second while they appear and fade.
        program.driver.script("window.__feedScrolls = 0;"
                              " document.querySelector('.feed').addEventListener('scroll', () => __feedScrolls++)")
        for what, change in (("a new card at the end", segment(43, "detected")),
                             ("the newest card grown", segment(43, "spoken", 3))):
            program.deliver("segment-updated", change)
            self.assertEqual(program.feed_end(), {"short": 0, "newestShown": True}, what)
        self.assertEqual(program.driver.script("return window.__feedScrolls"), 0)
        self.shot(program, "7-feed-end")

    def test_looks_in_both_schemes(self):
        # The page in the web view as a user sees it, idle with the ElevenLabs panel and running with cards, in
        # the light scheme and in the dark one that a dark GTK theme asks for: labels that hold their texts in
        # the fonts of this system, and a "Save key" on one line.
        label_fit = r"""
          return [...document.querySelectorAll('.segment-label')].map((el) => {
            const text = document.createRange();
            text.selectNodeContents(el);
            const box = el.getBoundingClientRect();
            return [text.getBoundingClientRect().right <= box.right + 0.5, box.width];
          });"""
        height = ("return [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0])"
                  ".offsetHeight")
        for scheme, theme in (("light", "Adwaita"), ("dark", "Adwaita:dark")):
            program = self.open_program(harness.Project(WORK), "looks-" + scheme, env={"GTK_THEME": theme})
            self.assertEqual(program.driver.script("return matchMedia('(prefers-color-scheme: dark)').matches"),
                             scheme == "dark")
            program.open_advanced()
            self.assertEqual(program.driver.script(CUT_SELECTS), [])
            program.driver.script("document.querySelector('.advanced').scrollIntoView()")
            self.shot(program, "8-%s-advanced" % scheme)
            program.choose_labelled("Translation engine", "llm")
            program.choose_labelled("TTS engine", "elevenlabs")
            self.assertEqual(program.driver.script(CUT_SELECTS), [])
            self.assertEqual(program.driver.script(FIELD_HEIGHTS), [program.driver.script(height, "Refresh")])
            self.assertEqual(program.driver.script(height, "Save key"), program.driver.script(height, "Refresh"))
            # The web view draws the selects itself: dark in the dark scheme, so that their light text shows.
            box = program.driver.script("scrollTo(0, 0); const r = document.querySelector('.panel select').getBoundingClientRect();"
                                        " return [r.width, r.height, r.left, r.top].map(Math.round)")
            shot = program.screenshot(os.path.join(WORK, "select-%s.png" % scheme))
            brightness = float(subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % tuple(box), "-format",
                                               "%[fx:mean]", "info:"], check=True, capture_output=True,
                                              text=True).stdout)
            self.assertTrue(brightness < 0.35 if scheme == "dark" else brightness > 0.65,
                            "mean brightness of the select %.2f" % brightness)
            program.driver.script("document.querySelector('.llm-settings').scrollIntoView()")
            self.shot(program, "8-%s-idle" % scheme)

            program.choose_labelled("Translation engine", "nllb")
            program.choose_labelled("TTS engine", "auto")
            program.press("Start")
            self.wait_status(program, "Running")
            # Before the cards: the switch makes them taller without a change of the feed, which is what brings
            # the newest card into view.
            program.driver.click(program.driver.find(".debug-toggle input"))
            latency = {"asr_ms": 310, "translate_ms": 180, "queue_wait_ms": 12, "speak_ms": 420, "total_ms": 922}
            program.deliver("segment-updated",
                            {"id": 1, "detected_at_ms": 1000, "asr_text": "Hola a todos, bienvenidos.",
                             "translated_text": "Hello everyone, welcome.", "state": {"kind": "spoken"},
                             "spoken": True, "latency": latency},
                            {"id": 2, "detected_at_ms": 2000, "asr_text": "Empecemos ya.", "translated_text": "",
                             "state": {"kind": "missed", "reason": "skipped by Jump to Live"}, "spoken": False,
                             "latency": dict(latency, speak_ms=None)},
                            {"id": 3, "detected_at_ms": 3000, "asr_text": "El tema de hoy es", "translated_text": "",
                             "state": {"kind": "translating"}, "spoken": False,
                             "latency": dict(latency, speak_ms=None)},
                            {"id": 4, "detected_at_ms": 4000, "asr_text": "Bonjour à tous.", "translated_text": "",
                             "state": {"kind": "error", "message": "translation worker error: no model for fr-es"},
                             "spoken": False, "latency": dict(latency, speak_ms=None)})
            self.assertEqual(program.feed_end(), {"short": 0, "newestShown": True})
            labels = program.driver.script(label_fit)
            self.assertEqual(len(labels), 5)
            self.assertEqual({fits for fits, _ in labels}, {True}, labels)
            self.assertEqual(len({width for _, width in labels}), 1, labels)
            self.shot(program, "8-%s-running" % scheme)
            program.press("Stop")
            self.wait_status(program, "Stopped")


def main():
    global EXE, ARTEFACTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--artefacts", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    ARTEFACTS = os.path.abspath(args.artefacts)
    os.makedirs(ARTEFACTS, exist_ok=True)
    for old in os.listdir(ARTEFACTS):
        os.remove(os.path.join(ARTEFACTS, old))
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
