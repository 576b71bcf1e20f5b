#!/usr/bin/env python3
"""Load on the web server of a running simulator, from this machine.

A number of clients, each a thread with its own keep-alive HTTP connection, send requests to the
device's forwarded HTTP port for a fixed time: GET of the timer's snapshot, GET of a profile
slot, PUT of a profile (each one newer than the last, so every one is stored), GET of the
version, of the status and of the local time, in turn. Before and after, the firmware's free heap is read with the command line's
"free" command over the forwarded shell port; after a warm-up round (the first connections make
what the server keeps for good) the heap must come back to where it was once the load is over.

    tools/web_load.py --http-port 8080 --telnet-port 2323 [--clients 8] [--seconds 10]

Prints the requests, the failed ones, requests per second and the heap figures; exits 1 when a
request failed or the heap did not come back, 2 when the device could not be reached.
"""

import argparse
import http.client
import itertools
import re
import socket
import sys
import threading
import time

CARD = "0123abcd-4567-89ef-ABCD-0123456789EF"


def profile(timestamp_ms):
    return (
        '{"sort_order":1,"title":"Load","id":"%s","timer_settings":{"type":"SIMPLE",'
        '"total_time_ms":1500000},"vorn_bar_settings":{"theme":"forest",'
        '"show_work_phase_only":false,"trigger_smart_home":false},'
        '"profile_timestamp_ms":%d}' % (CARD, timestamp_ms)
    )


class Shell:
    """The device's command line over its TCP port: one command, its output up to a marker."""

    def __init__(self, port, timeout=20.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def read_until(self, marker, timeout=20.0):
        deadline = time.monotonic() + timeout
        while marker not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %r from the shell; got %r" % (marker, self.buf[-200:]))
            self.sock.settimeout(left)
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the shell closed; got %r" % self.buf[-200:])
            self.buf += chunk
        at = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:at], self.buf[at:]
        return out

    def free_heap(self):
        self.sock.sendall(b"free\r\n")
        out = self.read_until(b"Maximum pool block")
        m = re.search(rb"Free heap size: ([0-9]+)", out)
        if not m:
            raise ValueError("no heap figure in %r" % out)
        return int(m.group(1))

    def close(self):
        self.sock.close()


class Connection:
    """A keep-alive HTTP/1.1 connection that writes each request whole in one send, as curl does
    (a body sent apart from its head waits for the device's delayed acknowledgement of the head,
    which measures the link's timers rather than the server)."""

    # A lost segment on the link is sent again after the stack's back-off, which doubles: a slow
    # answer is not a failed one unless it takes this long.
    def __init__(self, port, timeout=60.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def _more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed by the device")
        self.buf += chunk

    def request(self, method, path, body=b""):
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
        if body:
            head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
        self.sock.sendall(head.encode() + b"\r\n" + body)
        while b"\r\n\r\n" not in self.buf:
            self._more()
        at = self.buf.index(b"\r\n\r\n")
        lines = self.buf[:at].decode("latin-1").split("\r\n")
        self.buf = self.buf[at + 4:]
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.buf) < length:
            self._more()
        self.buf = self.buf[length:]
        return status, headers.get("connection", "").lower() == "close"

    def close(self):
        self.sock.close()


REQUESTS = ("snapshot", "profile", "put", "version", "status", "time")


def client(port, deadline, stamps, results, lock):
    done = failed = 0
    errors = []
    latencies = []
    conn = None
    for turn in itertools.count():
        began = time.monotonic()
        if began >= deadline:
            break
        kind = turn % len(REQUESTS)
        try:
            if conn is None:
                conn = Connection(port)
            if kind == 0:
                status, closed = conn.request("GET", "/api/vorn/snapshot")
            elif kind == 1:
                status, closed = conn.request("GET", "/api/vorn/profiles/vorn")
            elif kind == 2:
                with lock:
                    stamp = next(stamps)
                status, closed = conn.request("PUT", "/api/vorn/profiles/custom",
                                              profile(stamp).encode())
            elif kind == 3:
                status, closed = conn.request("GET", "/api/version")
            elif kind == 4:
                status, closed = conn.request("GET", "/api/status")
            else:
                status, closed = conn.request("GET", "/api/time")
            if status != 200:
                failed += 1
                errors.append("%s: %d" % (REQUESTS[kind], status))
            if closed:
                conn.close()
                conn = None
        except (OSError, ValueError, IndexError) as e:
            failed += 1
            errors.append("%s: %r" % (REQUESTS[kind], e))
            if conn is not None:
                conn.close()
            conn = None
        done += 1
        latencies.append(time.monotonic() - began)
    if conn is not None:
        conn.close()
    with lock:
        results.append((done, failed, errors[:5], latencies))


def run_load(port, clients, seconds):
    # Profile time stamps far in the past of the device's clock, each newer than the last.
    stamps = itertools.count(2000)
    results = []
    lock = threading.Lock()
    start = time.monotonic()
    deadline = start + seconds
    threads = [threading.Thread(target=client, args=(port, deadline, stamps, results, lock))
               for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    done = sum(r[0] for r in results)
    failed = sum(r[1] for r in results)
    errors = [e for r in results for e in r[2]]
    latencies = sorted(x for r in results for x in r[3])
    return done, failed, errors, elapsed, latencies


def wait_for_device(port, tries):
    """The first answer of the timer's route (the device may still be starting)."""
    for _ in range(tries):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("GET", "/api/vorn/snapshot")
            status = conn.getresponse().status
            conn.close()
            if status == 200:
                return True
        except (OSError, http.client.HTTPException):
            pass
        time.sleep(1)
    return False


def steady_free_heap(shell):
    """The free heap as the most of three readings: the shell's own line buffers make
    consecutive readings differ by a few bytes."""
    return max(shell.free_heap() for _ in range(3))


def heap_after_load(shell, before, tries):
    """The free heap once the device has let go of the load's connections (bounded looks)."""
    free = steady_free_heap(shell)
    for _ in range(tries):
        if free >= before:
            break
        time.sleep(0.5)
        free = steady_free_heap(shell)
    return free


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--http-port", type=int, default=8080)
    p.add_argument("--telnet-port", type=int, default=2323)
    p.add_argument("--clients", type=int, default=8)
    p.add_argument("--seconds", type=float, default=10.0)
    p.add_argument("--warm-up", type=float, default=1.0)
    args = p.parse_args()

    if not wait_for_device(args.http_port, 60):
        print("web_load: the device does not answer on 127.0.0.1:%d" % args.http_port)
        return 2
    shell = Shell(args.telnet_port)
    try:
        run_load(args.http_port, args.clients, args.warm_up)
        before = steady_free_heap(shell)
        done, failed, errors, elapsed, latencies = run_load(args.http_port, args.clients, args.seconds)
        after = heap_after_load(shell, before, 20)
    finally:
        shell.close()
    print("web_load: %d clients for %.1f s: %d requests, %d failed, %.0f requests/s"
          % (args.clients, elapsed, done, failed, done / elapsed))
    if latencies:
        pick = lambda q: latencies[min(len(latencies) - 1, int(len(latencies) * q))] * 1000
        print("web_load: latency p50 %.1f ms, p99 %.1f ms, max %.1f ms"
              % (pick(0.5), pick(0.99), latencies[-1] * 1000))
    print("web_load: free heap %d before, %d after (%+d)" % (before, after, after - before))
    for e in errors:
        print("web_load: failed: %s" % e)
    ok = failed == 0 and done > 0 and after >= before
    if after < before:
        print("web_load: the heap did not come back")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
