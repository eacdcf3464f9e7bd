#!/usr/bin/env python3
"""A machine controller on a pseudo-terminal for the printer link tests.

Prints the terminal's device path, then answers every received line with "ok" (or with
"error:9" to the line numbered by --error-on) and appends each line to the log file. Ends after
--seconds or when its standard input closes.
"""
import argparse
import os
import select
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("--error-on", type=int, default=0)
parser.add_argument("--seconds", type=float, default=30.0)
args = parser.parse_args()

master, slave = os.openpty()
print(os.ttyname(slave), flush=True)

buffer = b""
count = 0
end = time.monotonic() + args.seconds
with open(args.log, "w", encoding="utf-8") as log:
    while time.monotonic() < end:
        ready, _, _ = select.select([master, sys.stdin], [], [], 0.05)
        if sys.stdin in ready and not sys.stdin.readline():
            break
        if master not in ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue
        buffer += data
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            text = line.decode("utf-8", "replace")
            count += 1
            log.write(text + "\n")
            log.flush()
            reply = "error:9\r\n" if count == args.error_on else "ok\r\n"
            os.write(master, reply.encode("ascii"))
