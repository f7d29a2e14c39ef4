"""The three Python workers of the end-to-end test, speaking their JSON-lines contracts.

fake_workers.py ROLE PROJECT [ARG...]      ROLE: asr, translation or kokoro; PROJECT: the project directory

The worker scripts of the project directory run this with their role and directory in front of the arguments
the program gave them. The project's file e2e-behaviour.json says how to behave (all keys optional):
  asr_texts            texts recognised for the segments, in order (then "heard segment N")
  asr_delay_s          seconds before each recognition answer
  translation_crash_at the n-th translation request (warm-up not counted) kills the worker without answer
Every request is appended as one JSON line to e2e-log/<role>.jsonl: what arrived, never the samples
themselves (their count, rate, level and the hint instead).
"""
import base64
import json
import math
import os
import subprocess
import sys
import tempfile
import time

role, project = sys.argv[1], sys.argv[2]
try:
    with open(os.path.join(project, "e2e-behaviour.json")) as f:
        behaviour = json.load(f)
except FileNotFoundError:
    behaviour = {}
os.makedirs(os.path.join(project, "e2e-log"), exist_ok=True)
log = open(os.path.join(project, "e2e-log", role + ".jsonl"), "a", buffering=1)
log.write(json.dumps({"started": os.getpid(), "argv": sys.argv[3:]}) + "\n")


def recognise(request, count):
    samples = [s for s in request["samples"] if s is not None]
    rms = math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0
    warm_up = request["sample_rate"] == 16000 and request["language_hint"] is None
    log.write(json.dumps({"samples": len(request["samples"]), "sample_rate": request["sample_rate"],
                          "language_hint": request["language_hint"], "rms": rms, "warm_up": warm_up}) + "\n")
    if warm_up:
        return {"ok": True, "text": ""}, count
    count += 1
    delay = behaviour.get("asr_delay_s")
    if delay:
        time.sleep(delay)
    texts = behaviour.get("asr_texts", [])
    text = texts[count - 1] if count <= len(texts) else "heard segment %d" % count
    return {"ok": True, "text": text, "language": request["language_hint"], "confidence": 0.9}, count


def translate(request, count):
    log.write(json.dumps(request) + "\n")
    if request["source_lang"] == "en" and request["target_lang"] == "en" and "warm-up" in request["text"]:
        return {"ok": True, "translation": request["text"]}, count
    count += 1
    if count == behaviour.get("translation_crash_at"):
        os._exit(3)
    return {"ok": True, "translation": "%s (%s)" % (request["text"], request["target_lang"])}, count


def speak(request, count):
    log.write(json.dumps(request) + "\n")
    # A file, not --stdout: espeak-ng streams a header without the sizes.
    with tempfile.NamedTemporaryFile(suffix=".wav") as out:
        subprocess.run(["espeak-ng", "-v", "en", "-w", out.name, request["text"]], check=True)
        wav = out.read()
    return {"ok": True, "audio_b64": base64.b64encode(wav).decode()}, count + 1


answer = {"asr": recognise, "translation": translate, "kokoro": speak}[role]
count = 0
for line in sys.stdin:
    reply, count = answer(json.loads(line), count)
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
