"""The application's three Python workers for its tests, speaking their line protocols.

fake_app_worker.py ROLE PROJECT [ARG...]    ROLE: asr, translation or kokoro

Appends its pid to PROJECT/pids/ROLE and its arguments to PROJECT/argv/ROLE, then reads how to behave from
PROJECT/behaviour/ROLE (absent: answer every request). Behaviours, one per line, applied in order:
  answer                 answer every request (recognition: a fixed text; translation: the text with a
                         "[TARGET] " marker; kokoro: base64 of a 0.1 s WAV)
  fail-warm-up           answer the first request with an error
  silent-warm-up         leave the first request unanswered until the next one arrives, then answer both
  never-answer           read requests and answer none
  await-others ROLE...   before answering the first request, wait (up to 10 s) until each named worker has
                         received its own first request: proves the warm-ups are in flight together
  warm-up-delay SECONDS  wait that long before answering the first request
"""
import base64
import io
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
    data = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(frames))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate,
                                                                                        rate * 2, 2, 16)
    return header + b"data" + struct.pack("<I", len(data)) + data


def answer(request):
    if role == "asr":
        return {"ok": True, "text": RECOGNISED, "language": "en", "confidence": 0.9}
    if role == "translation":
        return {"ok": True, "translation": "[%s] %s" % (request["target_lang"], request["text"])}
    return {"ok": True, "audio_b64": base64.b64encode(wav()).decode()}


def send(reply):
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()


def first_request_seen(name):
    return os.path.exists(os.path.join(project, "seen", name))


first = True
held = None
for line in sys.stdin:
    request = json.loads(line)
    if first:
        os.makedirs(os.path.join(project, "seen"), exist_ok=True)
        open(os.path.join(project, "seen", role), "w").close()
    if "never-answer" in options:
        continue
    if first and "silent-warm-up" in options:
        held, first = request, False
        continue
    if held is not None:
        send(answer(held))
        held = None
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
