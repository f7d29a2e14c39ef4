"""The application's three Python workers for its tests, speaking their line protocols.

fake_app_worker.py ROLE PROJECT [ARG...]    ROLE: asr, translation, kokoro or piper

As piper it has Piper's command line (--model MODEL --output_file PATH), reads the text from its input and
writes a 0.1 s WAV to PATH; PROJECT/behaviour/piper holding "fail" makes it exit 1 instead.

Appends its pid to PROJECT/pids/ROLE and its arguments to PROJECT/argv/ROLE, then reads how to behave from
PROJECT/behaviour/ROLE (absent: answer every request). Behaviours, one per line, applied in order:
  answer                 answer every request (recognition: a fixed text, with the request's language hint
                         or "none" as the language; translation: the text with a "[TARGET] " marker;
                         kokoro: base64 of a WAV of 1000 Hz)
  clip-seconds SECONDS   the length of kokoro's WAV (0.1 s by default)
  fail-warm-up           answer the first request with an error
  never-answer           read requests and answer none
  await-others ROLE...   before answering the first request, wait (up to 10 s) until each named worker has
                         received its own first request: proves the warm-ups are in flight together
  warm-up-delay SECONDS  wait that long before answering the first request
"""
import base64
import json
import math
import os
import struct
import sys
import time

role, project = sys.argv[1], sys.argv[2]
for name, text in (("pids", str(os.getpid())), ("argv", " ".join(sys.argv[3:]))):
    os.makedirs(os.path.join(project, name), exist_ok=True)
    with open(os.path.join(project, name, role), "a") as f:
        f.write(text + "\n")

behaviour = []
try:
    with open(os.path.join(project, "behaviour", role)) as f:
        behaviour = [line.split() for line in f if line.strip()]
except FileNotFoundError:
    pass
options = {words[0]: words[1:] for words in behaviour}

RECOGNISED = "hello from the recogniser"


def wav(seconds=0.1, rate=22050):
    frames = int(seconds * rate)
    data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 1000 * i / rate))) for i in range(frames))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate,
                                                                                        rate * 2, 2, 16)
    return header + b"data" + struct.pack("<I", len(data)) + data


def answer(request):
    if role == "asr":
        return {"ok": True, "text": RECOGNISED, "language": request["language_hint"] or "none", "confidence": 0.9}
    if role == "translation":
        return {"ok": True, "translation": "[%s] %s" % (request["target_lang"], request["text"])}
    seconds = float(options.get("clip-seconds", ["0.1"])[0])
    return {"ok": True, "audio_b64": base64.b64encode(wav(seconds)).decode()}


def send(reply):
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()


def first_request_seen(name):
    return os.path.exists(os.path.join(project, "seen", name))


if role == "piper":
    sys.stdin.read()
    if "fail" in options:
        sys.stderr.write("piper: cannot load the voice\n")
        sys.exit(1)
    with open(sys.argv[sys.argv.index("--output_file") + 1], "wb") as f:
        f.write(wav())
    sys.exit(0)

first = True
for line in sys.stdin:
    request = json.loads(line)
    if first:
        os.makedirs(os.path.join(project, "seen"), exist_ok=True)
        open(os.path.join(project, "seen", role), "w").close()
    if "never-answer" in options:
        continue
    if first:
        first = False
        deadline = time.monotonic() + 10
        while not all(first_request_seen(o) for o in options.get("await-others", [])):
            if time.monotonic() > deadline:
                sys.exit(3)
            time.sleep(0.01)
        if "warm-up-delay" in options:
            time.sleep(float(options["warm-up-delay"][0]))
        if "fail-warm-up" in options:
            send({"ok": False, "error": "model not loaded"})
            continue
    send(answer(request))
