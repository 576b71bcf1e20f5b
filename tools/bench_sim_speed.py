#!/usr/bin/env python3
"""The simulator's own speed, each figure next to its reference measured in the same run.

    tools/bench_sim_speed.py [--binary build/sim/platform/sim/firmware_host] [--runs 11]
        [--idle-seconds 30] [--periodic-wake build/sim/tests/bench/bench_periodic_wake]

- Boot on the virtual clock: from the start of the process to the log line "Startup complete",
  against a bare process start (/bin/echo printing that line, read the same way); the bound is
  5 times the bare start.
- Boot on the wall clock: the same time against the board time the line carries (its tick, in
  milliseconds since the scheduler started); the bound is that board time plus 20 ms.
- Idle: the processor time of the whole process over --idle-seconds once the wall-clock boot is
  complete and the applications have started (the front display service's start line, the last
  of the start-up, comes about 1.4 s of board time after "Startup complete"), as a share of one
  processor; the bound is 0.1 %. Next to it, for the same time, a
  thread that only wakes every 8 ms (bench_periodic_wake): the GUI's tick wakes an idle device
  that often, so this is the floor of the figure on this host.

Each run starts the simulator with a fresh state folder and its log port on a pipe; the boots
alternate with the bare starts, after one warm-up round, and the figures are medians.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

READY = b"Startup complete"
# The last line of the start-up: the applications run and the device idles from here on.
SETTLED = b"Front Display Service started"
TIMEOUT_S = 30
# A bare process start: a small program that prints the line at once.
BARE = ["/bin/echo", "0 Startup complete"]
# The GUI's event loop ticks every 8 ms (microseconds).
GUI_TICK_US = 8000


def read_until(proc, seen, line, deadline):
    """Reads the process's output onto `seen` until it holds `line`; returns the whole."""
    while line not in seen:
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk or time.perf_counter() > deadline:
            proc.kill()
            proc.wait()
            sys.exit(f"{proc.args[0]}: no \"{line.decode()}\" (exit {proc.returncode})")
        seen += chunk
    return seen


def start_and_wait(argv):
    """Starts `argv`; returns (process, seconds to READY, the output up to and with the line)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    seen = read_until(proc, b"", READY, start + TIMEOUT_S)
    return proc, time.perf_counter() - start, seen


def stop(proc):
    """Power removal (SIGINT), then the process waited for."""
    proc.send_signal(signal.SIGINT)
    proc.stdout.read()
    proc.wait(timeout=TIMEOUT_S)


def board_ms(log):
    """The tick at the start of the line that holds READY."""
    line = log[:log.index(READY)].rsplit(b"\n", 1)[-1]
    m = re.match(rb"\s*([0-9]+) ", line)
    if not m:
        sys.exit(f"no tick on the line {line!r}")
    return int(m.group(1))


def process_cpu_s(pid):
    """User and system time of the process so far (its threads' included), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def boot(binary, tmp, clock):
    """One boot on `clock`: (seconds to READY, board milliseconds at READY)."""
    state = tempfile.mkdtemp(dir=tmp)
    try:
        proc, elapsed, log = start_and_wait([binary, f"--state-dir={state}", f"--clock={clock}",
                                             "--on-crash=exit", "--reset=exit"])
        stop(proc)
        return elapsed, board_ms(log)
    finally:
        shutil.rmtree(state, ignore_errors=True)


def bare():
    proc, elapsed, _ = start_and_wait(BARE)
    proc.wait()
    return elapsed


def idle_share(binary, tmp, seconds):
    """The process's processor time over `seconds` after a wall-clock boot, per second."""
    state = tempfile.mkdtemp(dir=tmp)
    try:
        proc, _, seen = start_and_wait([binary, f"--state-dir={state}", "--on-crash=exit",
                                        "--reset=exit"])
        read_until(proc, seen, SETTLED, time.perf_counter() + TIMEOUT_S)
        time.sleep(1)  # what the start-up left behind settles
        before = process_cpu_s(proc.pid)
        time.sleep(seconds)
        used = process_cpu_s(proc.pid) - before
        stop(proc)
        return used / seconds
    finally:
        shutil.rmtree(state, ignore_errors=True)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=os.path.join(top, "build/sim/platform/sim/firmware_host"))
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--idle-seconds", type=float, default=30)
    ap.add_argument("--periodic-wake",
                    default=os.path.join(top, "build/sim/tests/bench/bench_periodic_wake"))
    args = ap.parse_args()

    bare_s, virtual_s, wall_s, wall_board_ms = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="bench_sim_speed.") as tmp:
        for i in range(args.runs + 1):
            b = bare()
            v, _ = boot(args.binary, tmp, "virtual")
            w, ms = boot(args.binary, tmp, "wall")
            if i > 0:  # the first round warms up
                bare_s.append(b)
                virtual_s.append(v)
                wall_s.append(w)
                wall_board_ms.append(ms)
        share = idle_share(args.binary, tmp, args.idle_seconds)
        floor = float(subprocess.run([args.periodic_wake, str(GUI_TICK_US), str(args.idle_seconds)],
                                     check=True, capture_output=True, text=True).stdout)

    bare_ms = statistics.median(bare_s) * 1e3
    virtual_ms = statistics.median(virtual_s) * 1e3
    wall_ms = statistics.median(wall_s) * 1e3
    board = statistics.median(wall_board_ms)
    over = statistics.median(w * 1e3 - ms for w, ms in zip(wall_s, wall_board_ms))

    def verdict(ok):
        return "within" if ok else "OUTSIDE"

    print(f"medians of {args.runs} runs each; {args.binary}")
    print(f"bare process start          {bare_ms:8.1f} ms")
    print(f"boot, virtual clock         {virtual_ms:8.1f} ms  {virtual_ms / bare_ms:6.2f} x bare "
          f"start   ({verdict(virtual_ms <= 5 * bare_ms)} 5 x)")
    print(f"boot, wall clock            {wall_ms:8.1f} ms  board time {board:.0f} ms, "
          f"{over:+.1f} ms beyond it   ({verdict(over <= 20)} +20 ms)")
    print(f"idle, wall clock            {share * 100:8.3f} % of a processor over "
          f"{args.idle_seconds:g} s   ({verdict(share < 0.001)} 0.1 %)")
    print(f"a thread woken every 8 ms   {floor * 100:8.3f} % of a processor "
          f"(the idle figure is {share / floor if floor else float('inf'):.2f} x this floor)")


if __name__ == "__main__":
    main()
