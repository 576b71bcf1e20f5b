#!/usr/bin/env python3
"""Boot time and memory of the simulator, two builds side by side.

    tools/bench_boot.py --baseline-rev REV [--binary build/sim/platform/sim/firmware_host]
        [--runs 21]
    tools/bench_boot.py --baseline OTHER_FIRMWARE_HOST [--binary ...] [--runs 21]

The baseline is either a simulator binary or a revision of this repository, which is exported
with `git archive` into a temporary folder and built there as build/sim is (RelWithDebInfo,
only the simulator's target). The binary measured against it defaults to build/sim's.

Each run starts a simulator with a fresh state folder and its log port on a pipe, and times it
from the start of the process to the log line "Startup complete". At that moment its resident
memory, its minor page faults and the processor time of its threads are read from /proc; then
power is removed (SIGINT) and the process is waited for. The two binaries run in turn (A B A B
...), after one warm-up pair; the figures are medians, the ratios are medians of the ratios of
each pair.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

READY = b"Startup complete"
TIMEOUT_S = 30


def build_revision(rev, repo, work, jobs):
    """Builds the simulator of revision `rev` in `work`; returns the binary's path."""
    src = os.path.join(work, "src")
    os.makedirs(src)
    archive = subprocess.run(["git", "-C", repo, "archive", rev], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    build = os.path.join(work, "build")
    print(f"building {rev} in {build}", file=sys.stderr)
    subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVESK_BUILD_BENCHMARKS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(jobs), "--target", "firmware_host"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "platform", "sim", "firmware_host")


def thread_cpu_s(pid):
    """Processor time of the process's live threads, in seconds (scheduler statistics)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def memory(pid):
    """(resident KiB, minor page faults) of the process."""
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return rss, int(fields[7])  # field 10 of stat, counted after the command's parenthesis


def boot_once(binary, tmp):
    """One boot: (seconds to "Startup complete", thread CPU seconds, resident KiB, faults)."""
    state = tempfile.mkdtemp(dir=tmp)
    try:
        start = time.perf_counter()
        proc = subprocess.Popen([binary, f"--state-dir={state}", "--on-crash=exit",
                                 "--reset=exit"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        deadline = start + TIMEOUT_S
        while READY not in seen:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk or time.perf_counter() > deadline:
                proc.kill()
                proc.wait()
                sys.exit(f"{binary}: no \"Startup complete\" (exit {proc.returncode})")
            seen = seen[-len(READY):] + chunk
        elapsed = time.perf_counter() - start
        cpu = thread_cpu_s(proc.pid)
        rss, faults = memory(proc.pid)
        proc.send_signal(signal.SIGINT)
        proc.stdout.read()
        if proc.wait(timeout=TIMEOUT_S) != 0:
            sys.exit(f"{binary}: exit code {proc.returncode} after power removal")
        return elapsed, cpu, rss, faults
    finally:
        shutil.rmtree(state, ignore_errors=True)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    base = ap.add_mutually_exclusive_group(required=True)
    base.add_argument("--baseline", help="the simulator binary to compare against")
    base.add_argument("--baseline-rev", help="a revision to build and compare against")
    ap.add_argument("--binary", default=os.path.join(top, "build/sim/platform/sim/firmware_host"))
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--jobs", type=int, default=4, help="build jobs for --baseline-rev")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench_boot.") as tmp:
        baseline = args.baseline or build_revision(args.baseline_rev, top, tmp, args.jobs)
        names = {"baseline": os.path.abspath(baseline), "new": os.path.abspath(args.binary)}
        runs = {name: [] for name in names}
        for i in range(args.runs + 1):
            for name, binary in names.items():
                result = boot_once(binary, tmp)
                if i > 0:  # the first pair warms up
                    runs[name].append(result)

    def med(name, k):
        return statistics.median(r[k] for r in runs[name])

    def ratio(k):
        return statistics.median(n[k] / b[k] for b, n in zip(runs["baseline"], runs["new"])
                                 if b[k] > 0)

    print(f"boot to \"Startup complete\", medians of {args.runs} runs each")
    print(f"{'':10} {'boot ms':>9} {'cpu ms':>9} {'rss KiB':>9} {'faults':>9}")
    for name in names:
        print(f"{name:10} {med(name, 0) * 1e3:9.1f} {med(name, 1) * 1e3:9.1f} "
              f"{med(name, 2):9.0f} {med(name, 3):9.0f}")
    print(f"{'new/base':10} {ratio(0):9.2f} {ratio(1):9.2f} {ratio(2):9.2f} {ratio(3):9.2f}")
    for name, binary in names.items():
        print(f"{name}: {binary}")


if __name__ == "__main__":
    main()
