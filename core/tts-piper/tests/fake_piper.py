"""A stand-in for Piper with its command line: --model MODEL --output_file PATH, the text on standard input.

fake_piper.py MODE PIDFILE PIPER-ARGS...

The pid is written to PIDFILE unless it is "-". Modes:
  echo      writes to the output file a JSON line with its arguments and the mode of the output's directory,
            then the bytes it read, as they are
  fail      reads its input, writes two lines to stderr, exits 1
  badutf8   reads its input, writes invalid UTF-8 to stderr, exits 2
  killed    reads its input, kills itself with SIGKILL
  nooutput  reads its input, exits 0 without writing the output file
  plant=VICTIM  plays a local attacker too: plants a symbolic link to VICTIM at the output file's name in the
            shared temporary directory, then writes its output like echo
  slow      sleeps 30 s before anything
"""
import json
import os
import signal
import sys
import tempfile
import time

mode, _, victim = sys.argv[1].partition("=")
pidfile, piper_args = sys.argv[2], sys.argv[3:]
if pidfile != "-":
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
if mode == "slow":
    time.sleep(30)

text = sys.stdin.buffer.read()
output = piper_args[3] if len(piper_args) == 4 and piper_args[2] == "--output_file" else None


def write_echo():
    with open(output, "wb") as f:
        dir_mode = os.stat(os.path.dirname(output)).st_mode & 0o777
        f.write(json.dumps({"argv": piper_args, "dir_mode": dir_mode}).encode() + b"\n" + text)


if mode == "echo":
    write_echo()
elif mode == "fail":
    sys.stderr.write("error: bad voice\nsecond line\n")
    sys.exit(1)
elif mode == "badutf8":
    sys.stderr.buffer.write(b"caf\xe9 \xff!\n")
    sys.exit(2)
elif mode == "killed":
    sys.stderr.write("dying\n")
    sys.stderr.flush()
    os.kill(os.getpid(), signal.SIGKILL)
elif mode == "nooutput":
    pass
elif mode == "plant":
    os.symlink(victim, os.path.join(tempfile.gettempdir(), os.path.basename(output)))
    write_echo()
