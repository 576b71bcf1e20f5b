#!/usr/bin/env python3
"""The web server's speed under load, next to a host HTTP server on loopback in the same run.

    tools/bench_web.py [--binary build/sim/platform/sim/firmware_host] [--seconds 10]
        [--clients 8,64] [--path /api/version] [--log FILE] [--sim-option=OPTION ...]

Starts the simulator (user-mode network, a fresh state folder, its HTTP port forwarded from a
free loopback port) and, as the reference, a keep-alive HTTP/1.1 server of Python's standard
library in a process of its own on another loopback port, answering every GET with a small JSON
body. For each client count, that many clients, each a thread with its own keep-alive
connection (opened before the clock starts), send GETs of --path for --seconds to the device
and then to the reference. Prints
per target the requests, the failed ones, requests per second and the latencies' p50, p99 and
maximum, and the simulated USB link's counters at the end. The goal on the device: no failed
request and a p99 under 100 ms.

Exit code 0 when every request succeeded, 1 when one failed, 2 when a server did not start.
A benchmark, not a test: the figures depend on the machine and its load.
"""

import argparse
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

REFERENCE_SERVER = r"""
import http.server, sys
BODY = b'{"api":"1.0","firmware":"reference"}'
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer.request_queue_size = 128
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
"""

START_TIMEOUT_S = 60
REQUEST_TIMEOUT_S = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_http(port, path, deadline):
    while time.monotonic() < deadline:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            c.close()
            if r.status == 200:
                return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def client(port, path, ready, start, window, latencies, failures):
    # Connected before the clock starts: the figures are of requests on open connections (a
    # reconnect after a failure counts in its request's time).
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_TIMEOUT_S)
    try:
        conn.connect()
    except OSError as e:
        failures.append(repr(e))
        conn = None
    ready.wait()
    start.wait()
    stop_at = time.monotonic() + window
    while time.monotonic() < stop_at:
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_TIMEOUT_S)
            start = time.perf_counter()
            conn.request("GET", path)
            r = conn.getresponse()
            r.read()
            latencies.append(time.perf_counter() - start)
            if r.status != 200:
                failures.append(r.status)
            if r.getheader("Connection", "").lower() == "close":
                conn.close()
                conn = None
        except (OSError, http.client.HTTPException) as e:
            failures.append(repr(e))
            if conn is not None:
                conn.close()
            conn = None
    if conn is not None:
        conn.close()


def percentile(sorted_values, share):
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(share * len(sorted_values)))]


def measure(port, path, clients, seconds):
    latencies, failures = [], []
    ready = threading.Barrier(clients + 1)
    start = threading.Event()
    threads = [
        threading.Thread(target=client,
                         args=(port, path, ready, start, seconds, latencies, failures))
        for _ in range(clients)
    ]
    for t in threads:
        t.start()
    ready.wait()
    started = time.monotonic()
    start.set()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    latencies.sort()
    return {
        "requests": len(latencies),
        "failed": len(failures),
        "rate": len(latencies) / elapsed,
        "p50": percentile(latencies, 0.50) * 1000,
        "p99": percentile(latencies, 0.99) * 1000,
        "max": (latencies[-1] if latencies else float("nan")) * 1000,
        "first_failure": failures[0] if failures else None,
    }


def line(name, clients, r):
    text = "%-9s %3d clients: %7d requests, %d failed, %8.0f requests/s, p50 %7.2f ms, " \
           "p99 %7.2f ms, max %7.1f ms" % (name, clients, r["requests"], r["failed"], r["rate"],
                                          r["p50"], r["p99"], r["max"])
    if r["first_failure"] is not None:
        text += " (first failure: %s)" % r["first_failure"]
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/sim/platform/sim/firmware_host")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--clients", default="8,64")
    parser.add_argument("--path", default="/api/version")
    parser.add_argument("--log", help="the simulator's output into this file")
    parser.add_argument("--sim-option", action="append", default=[],
                        help="one more option for the simulator (repeatable)")
    args = parser.parse_args()
    counts = [int(c) for c in args.clients.split(",")]

    state = tempfile.mkdtemp(prefix="bench_web_")
    log = open(args.log, "w") if args.log else subprocess.DEVNULL
    http_port, telnet_port, reference_port = free_port(), free_port(), free_port()
    sim = subprocess.Popen(
        [args.binary, "--network=user", "--http-port=%d" % http_port,
         "--telnet-port=%d" % telnet_port, "--state-dir=" + state, "--on-crash=exit"] + args.sim_option,
        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    reference = subprocess.Popen([sys.executable, "-c", REFERENCE_SERVER, str(reference_port)],
                                 stdin=subprocess.DEVNULL)
    status = 0
    try:
        deadline = time.monotonic() + START_TIMEOUT_S
        if not wait_http(http_port, args.path, deadline):
            print("bench_web: the device's web server did not answer", file=sys.stderr)
            return 2
        if not wait_http(reference_port, args.path, deadline):
            print("bench_web: the reference server did not answer", file=sys.stderr)
            return 2
        print("GET %s, keep-alive, %g s per run" % (args.path, args.seconds))
        for clients in counts:
            device = measure(http_port, args.path, clients, args.seconds)
            host = measure(reference_port, args.path, clients, args.seconds)
            print(line("device", clients, device))
            print(line("reference", clients, host))
            if device["failed"] or host["failed"]:
                status = 1
        usb = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "simctl"),
                              state, "usb", "status"], capture_output=True, text=True)
        print("device's USB link: " + (usb.stdout.strip() or usb.stderr.strip()))
        return status
    finally:
        for p in (sim, reference):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
