"""What the end-to-end test runs the program in: a display, a project directory, the sound server, a player,
a recorder of the program's own output, and a WebDriver client for WebKitWebDriver.

Every process started here is stopped by its own handle (terminate, then kill) and reaped.
"""
import array
import base64
import json
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def stop(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        if proc is not None:
            proc.wait()
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(condition, timeout, what, interval=0.05):
    """Polls `condition` until it returns something true; fails with `what` after `timeout` seconds."""
    until = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a condition may fail while the page is still changing
            last_error = error
        if time.monotonic() > until:
            raise AssertionError("timed out after %.0f s waiting for %s (last error: %r)" % (timeout, what, last_error))
        time.sleep(interval)


class Display:
    """A private X server (Xvfb) that picks its own free display number."""

    def __init__(self, size="1280x1000x24"):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            stop(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        stop(self.proc)


def speech_wav(path, text, seconds=None):
    """espeak-ng speech as 16-bit mono WAV, cut or padded with silence to `seconds` when given."""
    subprocess.run(["espeak-ng", "-v", "en", "-w", path, text], check=True)
    if seconds is None:
        return path
    with wave.open(path, "rb") as w:
        params, frames = w.getparams(), w.readframes(w.getnframes())
    wanted = int(seconds * params.framerate) * 2
    frames = frames[:wanted] + b"\0" * max(0, wanted - len(frames))
    with wave.open(path, "wb") as w:
        w.setparams(params)
        w.writeframes(frames)
    return path


class Project:
    """A project directory laid out as the program expects one: fake workers behind the real interpreter
    paths, a Piper-compatible executable that speaks with espeak-ng, and the voices given."""

    def __init__(self, parent, voices=("en_US-norman-medium",), behaviour=None, worker_python=True):
        self.root = tempfile.mkdtemp(prefix="project-", dir=parent)
        for role, relative in (("asr", "python-workers/asr/worker_asr.py"),
                               ("translation", "python-workers/translation/worker_translate.py"),
                               ("kokoro", "python-workers/tts_kokoro/worker_tts_kokoro.py")):
            self.write(relative, "import runpy, sys\nsys.argv[1:1] = [%r, %r]\nrunpy.run_path(%r, run_name='__main__')\n"
                       % (role, self.root, os.path.join(HERE, "fake_workers.py")))
        for venv in (".venv", ".venv-kokoro"):
            os.makedirs(self.path("python-workers/%s/bin" % venv))
        if worker_python:
            os.symlink(PYTHON, self.path("python-workers/.venv/bin/python"))
        os.symlink(PYTHON, self.path("python-workers/.venv-kokoro/bin/python"))
        os.makedirs(self.path("models/piper"))
        shutil.copy(os.path.join(HERE, "fake_piper.py"), self.path("models/piper/piper"))
        os.makedirs(self.path("models/piper-voices"))
        for voice in voices:
            self.write("models/piper-voices/%s.onnx" % voice, "not a real model: the test's Piper only checks it exists\n")
            self.write("models/piper-voices/%s.onnx.json" % voice, "{}\n")
        os.makedirs(self.path("config"))
        self.behave(behaviour or {})

    def path(self, relative):
        return os.path.join(self.root, relative)

    def write(self, relative, text):
        os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
        with open(self.path(relative), "w") as f:
            f.write(text)

    def behave(self, behaviour):
        self.write("e2e-behaviour.json", json.dumps(behaviour))

    def log(self, role):
        """The requests the worker of `role` ("asr", "translation", "kokoro", "piper") has received."""
        try:
            with open(self.path("e2e-log/%s.jsonl" % role)) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


class Player:
    """A separate application playing speech: one sink input for its whole life, silence between clips."""

    def __init__(self):
        # A child of sh, as when started from a terminal: the audio-source listing then sees the player as the
        # root of its own tree (the test's own processes, the program among them, are not part of it).
        self.proc = subprocess.Popen(["sh", "-c", '"$0" "$1"; exit $?', PYTHON, os.path.join(HERE, "player.py")],
                                     stdin=subprocess.PIPE)
        self.pid = wait_for(lambda: next(iter(children(self.proc.pid)), None), 10, "the player")
        self.sink_input = wait_for(lambda: sink_input_of(lambda pid: pid in descendants(self.pid)), 10,
                                   "the player's sink input")["index"]

    def say(self, wav_path):
        self.proc.stdin.write((wav_path + "\n").encode())
        self.proc.stdin.flush()

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            os.kill(self.pid, signal.SIGKILL)  # pacat, its child, ends with its input
            stop(self.proc)


def child_map():
    """Parent pid -> the pids of its children, from /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    stat = f.read()
            except OSError:
                continue
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append(int(name))
    return children


def children(pid):
    return child_map().get(pid, [])


def descendants(pid):
    """`pid` and every process below it."""
    tree = child_map()
    out, todo = set(), [pid]
    while todo:
        p = todo.pop()
        out.add(p)
        todo.extend(tree.get(p, []))
    return out


def process_name(pid):
    """The command name of `pid`, or None once it is gone."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def sink_inputs():
    text = subprocess.run(["pactl", "-f", "json", "list", "sink-inputs"], check=True, capture_output=True,
                          text=True).stdout
    return json.loads(text or "[]")


def sink_input_of(pid_matches):
    """The sink input (pactl's record) of the first process that `pid_matches`, or None."""
    for entry in sink_inputs():
        pid = entry.get("properties", {}).get("application.process.id")
        if pid and pid_matches(int(pid)):
            return entry
    return None


class Recorder:
    """Records one sink input alone (48 kHz stereo float) from its sink's monitor; `samples` gives the mean of the
    two channels. Mono from the server would be the server's own mix: PipeWire's is not normalised (a centred
    stream comes out 3 dB louder than on PulseAudio)."""

    RATE = 48000

    def __init__(self, sink_input, path):
        self.path = path
        self.file = open(path, "wb")
        self.proc = subprocess.Popen(["parec", "--monitor-stream=%d" % sink_input, "--format=float32le",
                                      "--rate=%d" % self.RATE, "--channels=2", "--latency-msec=20", "--raw"],
                                     stdout=self.file)

    def samples(self):
        if not self.file.closed:
            self.file.flush()
        data = array.array("f")
        with open(self.path, "rb") as f:
            raw = f.read()
        data.frombytes(raw[: len(raw) // 8 * 8])
        return array.array("f", ((left + right) * 0.5 for left, right in zip(data[0::2], data[1::2])))

    def close(self):
        stop(self.proc)
        self.file.close()


def sounding_spans(samples, rate, window_s=0.02, threshold=0.005, gap_s=0.3):
    """(start s, end s, rms) of each stretch whose 20 ms windows are above `threshold`, gaps < `gap_s` joined."""
    n = int(rate * window_s)
    spans = []
    for i in range(0, len(samples) - n + 1, n):
        w = samples[i:i + n]
        rms = math.sqrt(sum(x * x for x in w) / n)
        t = i / rate
        if rms > threshold:
            if spans and t - spans[-1][1] < gap_s:
                spans[-1][1] = t + window_s
                spans[-1][2].append(rms)
            else:
                spans.append([t, t + window_s, [rms]])
    return [(s, e, math.sqrt(sum(r * r for r in rs) / len(rs))) for s, e, rs in spans]


def wav_seconds(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate()


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


KEEP_DRAWING = r"""
const dot = document.createElement('div');
dot.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none';
document.documentElement.append(dot);
let frame = 0, frames = 0;
const tick = () => {
  dot.style.backgroundColor = frames++ % 2 ? 'rgba(0, 0, 0, 0)' : 'rgba(1, 1, 1, 0)';
  frame = frames < 1800 ? requestAnimationFrame(tick) : (dot.remove(), 0);
};
window.__ztKeepDrawing = () => { cancelAnimationFrame(frame); dot.remove(); };
frame = requestAnimationFrame(tick);
"""


# Answers true once the element's place in the window has stayed the same for `frames` frames in a row (a smooth
# scroll of the window or of a box around it moves it), false if it still moves after a second of the page's time.
HOLDS_STILL = r"""
const [element, frames, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const until = performance.now() + 1000;
let last = null, still = 0;
const look = () => {
  const r = element.getBoundingClientRect();
  const at = [r.left, r.top, r.width, r.height].join(' ');
  still = at === last ? still + 1 : 0;
  last = at;
  if (still >= frames) done(true);
  else if (performance.now() > until) done(false);
  else requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""
STILL_FRAMES = 3

# Notes where the next click lands: on the element (or inside it), or elsewhere. An option is not clicked at a
# point: WebDriver selects it, so it counts as arrived once selected.
WATCH_CLICK = r"""
const element = arguments[0];
const seen = (window.__ztClick = { element, arrived: false, elsewhere: [] });
const describe = (t) => t.nodeType === 1 ? `<${t.tagName.toLowerCase()} class="${t.className}">`
  + ` ${t.textContent.trim().slice(0, 40)}` : String(t);
const on = (e) => {
  if (window.__ztClick !== seen) return document.removeEventListener('click', on, true);
  if (element.contains(e.target)) seen.arrived = true;
  else seen.elsewhere.push(describe(e.target));
};
document.addEventListener('click', on, true);
"""
CLICK_ARRIVED = r"""
const seen = window.__ztClick;
return [seen.arrived || (seen.element.tagName === 'OPTION' && seen.element.selected), seen.elsewhere];
"""


class WebDriverError(Exception):
    pass


class WebDriver:
    """The few W3C WebDriver calls the test makes, against WebKitWebDriver, which starts the program itself."""

    def __init__(self, binary, env, log_path, args=("--automation",)):
        with socket_port() as port:
            self.base = "http://127.0.0.1:%d" % port
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % int(self.base.rsplit(":", 1)[1])],
                                     env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self._call("GET", "/status", timeout=1)["ready"], 10, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        self.session = self._call("POST", "/session", caps, timeout=60)["sessionId"]
        self.prefix = "/session/" + self.session

    def _call(self, method, path, body=None, timeout=30):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read()).get("value", {})
            raise WebDriverError("%s %s: %s %s" % (method, path, value.get("error"), value.get("message")))

    def call(self, method, path, body=None, timeout=30):
        return self._call(method, self.prefix + path, body, timeout)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def find_all(self, css):
        return [e[ELEMENT] for e in self.call("POST", "/elements", {"using": "css selector", "value": css})]

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def find_xpath(self, xpath):
        return self.call("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]

    def click(self, element):
        """Clicks `element` once it holds still in the window, and returns once the click has reached it: a click
        is aimed at a point taken before it is sent, so one sent while the page still scrolls lands beside it."""
        ref = {ELEMENT: element}
        self.hold_still(element)
        self.script(WATCH_CLICK, ref)
        self.call("POST", "/element/%s/click" % element)
        # The driver may answer before the click's events have reached the page.
        try:
            wait_for(lambda: self.script(CLICK_ARRIVED)[0], 10, "the click to arrive")
        except AssertionError:
            raise AssertionError("the click did not reach the element; it reached: %s"
                                 % (self.script(CLICK_ARRIVED)[1] or "nothing")) from None

    def hold_still(self, element):
        """Returns once `element` has held still in the window for a few frames."""
        wait_for(lambda: self.call("POST", "/execute/async", {"script": HOLDS_STILL,
                                                               "args": [{ELEMENT: element}, STILL_FRAMES]}),
                 30, "the element to hold still")

    def text(self, element):
        return self.call("GET", "/element/%s/text" % element)

    def enabled(self, element):
        return self.call("GET", "/element/%s/enabled" % element)

    def button(self, label):
        return self.find_xpath("//button[normalize-space()=%s]" % xpath_literal(label))

    def screenshot(self, path):
        # The screenshot is taken from the next frame the page draws, and the window's page, drawn without
        # compositing, draws none while nothing changes: an invisible dot keeps it drawing until the shot is taken.
        self.script(KEEP_DRAWING)
        try:
            png = base64.b64decode(self.call("GET", "/screenshot"))
        finally:
            self.script("window.__ztKeepDrawing?.()")
        with open(path, "wb") as f:
            f.write(png)
        return path

    def end_session(self):
        try:
            self._call("DELETE", self.prefix, timeout=10)
        except (WebDriverError, OSError):
            pass  # the browser may already be gone

    def close(self):
        self.end_session()
        stop(self.proc)
        self.log.close()


class AttachedWebDriver(WebDriver):
    """A session with a program that is already running, through its inspector address `target`: WebKit ends a
    session whose page's web process ended. Closing it closes `launcher`, the driver that started the program."""

    def __init__(self, target, log_path, launcher):
        self.launcher = launcher
        with socket_port() as port:
            self.base = "http://127.0.0.1:%d" % port
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port, "--target=" + target],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self._call("GET", "/status", timeout=1)["ready"], 10, "WebKitWebDriver")
        self.session = self._call("POST", "/session", {"capabilities": {}}, timeout=60)["sessionId"]
        self.prefix = "/session/" + self.session

    def close(self):
        super().close()
        self.launcher.close()


def xpath_literal(text):
    return "'%s'" % text if "'" not in text else 'concat(%s)' % ", \"'\", ".join("'%s'" % p for p in text.split("'"))


class socket_port:
    """A free loopback port (closed again before use; WebKitWebDriver binds it right after)."""

    def __enter__(self):
        import socket
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        return self.sock.getsockname()[1]

    def __exit__(self, *exc):
        self.sock.close()


def resident_kib(pid):
    """Resident memory of `pid` and all its descendants (the web and network processes of WebKit)."""
    total = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total
