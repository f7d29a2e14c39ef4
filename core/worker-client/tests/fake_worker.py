"""A stand-in for the Python workers, speaking their line protocol on real pipes.

fake_worker.py [--record FILE] [--pidfile FILE] [--start-delay SECONDS] MODE [ACTION...]

Modes:
  script ACTION...  runs the actions in order, then reads its input to the end without answering.
                    read           read one request line (end of input: exit 0)
                    out:BYTES      write BYTES to stdout
                    err:BYTES      write BYTES to stderr
                    out*N:BYTES    write BYTES N times to stdout (err*N: to stderr), a chunk at a time
                    sleep:SECONDS  wait
                    exit:CODE      exit at once
                    close:         close stdout
  echo              answers every request: a recognition request with its sample count as text and its hint
                    as language, a translation request with its text, a speech request with its text in
                    base64 as audio after a progress line; a hint or text "sleep:S:..." waits S s.
  answer [REPLY]    answers every request line with REPLY (by default a successful empty recognition) and a
                    line feed, without looking at the request. "@FILE" as REPLY answers with FILE's bytes.

Arguments are taken as raw bytes, so a test can pass CR, LF or invalid UTF-8 directly.
"""
import base64
import json
import os
import sys
import time

args = [os.fsencode(a) for a in sys.argv[1:]]
record = pidfile = None
start_delay = 0.0
while args and args[0].startswith(b"--"):
    opt, val = args[0], args[1]
    args = args[2:]
    if opt == b"--record":
        record = open(val, "ab", buffering=0)
    elif opt == b"--pidfile":
        pidfile = val
    elif opt == b"--start-delay":
        start_delay = float(val)
if pidfile:
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
time.sleep(start_delay)

stdin, stdout, stderr = sys.stdin.buffer, sys.stdout.buffer, sys.stderr.buffer


def read_request():
    line = stdin.readline()
    if record is not None and line:
        record.write(line)
    return line


def write(stream, data):
    stream.write(data)
    stream.flush()


def wait_for(text):
    if isinstance(text, str) and text.startswith("sleep:"):
        time.sleep(float(text.split(":")[1]))


mode, rest = args[0], args[1:]
if mode == b"script":
    for action in rest:
        verb, _, payload = action.partition(b":")
        if verb == b"read":
            if not read_request():
                sys.exit(0)
        elif verb == b"out":
            write(stdout, payload)
        elif verb == b"err":
            write(stderr, payload)
        elif verb.startswith((b"out*", b"err*")):
            stream = stdout if verb.startswith(b"out") else stderr
            count = int(verb[4:])
            per_chunk = max(1, (1 << 16) // max(1, len(payload)))
            while count > 0:
                n = min(count, per_chunk)
                stream.write(payload * n)
                count -= n
            stream.flush()
        elif verb == b"sleep":
            time.sleep(float(payload))
        elif verb == b"exit":
            os._exit(int(payload))
        elif verb == b"close":
            os.close(1)
    while read_request():
        pass
elif mode == b"echo":
    while True:
        line = read_request()
        if not line:
            break
        req = json.loads(line)
        if "samples" in req:
            wait_for(req["language_hint"])
            reply = {"ok": True, "text": str(len(req["samples"])), "language": req["language_hint"]}
        elif "voice" in req:
            wait_for(req["text"])
            write(stdout, b"synthesizing with " + req["voice"].encode() + b"\n")
            reply = {"ok": True, "audio_b64": base64.b64encode(req["text"].encode()).decode()}
        else:
            wait_for(req["text"])
            reply = {"ok": True, "translation": req["text"]}
        write(stdout, json.dumps(reply).encode() + b"\n")
elif mode == b"answer":
    reply = rest[0] if rest else b'{"ok":true,"text":"","language":"en","confidence":1.0}'
    if reply.startswith(b"@"):
        with open(reply[1:], "rb") as f:
            reply = f.read()
    reply += b"\n"
    while read_request():
        write(stdout, reply)
