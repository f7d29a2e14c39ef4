#!/usr/bin/python3
"""Piper's command line for the end-to-end test: --model M --output_file F, the text on standard input.

Speaks for real with espeak-ng into F; with "piper_wav" in the project's e2e-behaviour.json it copies that
ready-made WAV instead (no synthesis time),
after "piper_delay_s" seconds when given (from call "piper_delay_from_call" on, counting from 1). Each call is appended to e2e-log/piper.jsonl.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--model", required=True)
parser.add_argument("--output_file", required=True)
args = parser.parse_args()
project = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0]))))
try:
    with open(os.path.join(project, "e2e-behaviour.json")) as f:
        behaviour = json.load(f)
except FileNotFoundError:
    behaviour = {}

text = sys.stdin.buffer.read().decode("utf-8")
os.makedirs(os.path.join(project, "e2e-log"), exist_ok=True)
with open(os.path.join(project, "e2e-log", "piper.jsonl"), "a") as log:
    log.write(json.dumps({"model": args.model, "text": text}) + "\n")
if not os.path.isfile(args.model):
    sys.stderr.write("unable to open model %s\n" % args.model)
    sys.exit(1)
with open(os.path.join(project, "e2e-log", "piper.jsonl")) as log:
    call = sum(1 for _ in log)
if behaviour.get("piper_delay_s") and call >= behaviour.get("piper_delay_from_call", 1):
    time.sleep(behaviour["piper_delay_s"])
if behaviour.get("piper_wav"):
    shutil.copyfile(behaviour["piper_wav"], args.output_file)
else:
    subprocess.run(["espeak-ng", "-v", "en", "-w", args.output_file, "--stdin"], input=text.encode(), check=True)
