#!/usr/bin/env python3
"""The storage routes' transfer rates, next to host servers on loopback in the same run.

    tools/bench_web_storage.py [--binary build/sim/platform/sim/firmware_host] [--megabytes 50]
        [--log FILE] [--sim-option=OPTION ...]

Starts the simulator (user-mode network, a fresh state folder, its HTTP port forwarded from a
free loopback port), a small upload server of Python's standard library that reads a POST's body
and keeps it in a file, and `python3 -m http.server` over the folder of that file. A file of
--megabytes random bytes goes up with `curl --data-binary` to the device's write route and to
the upload server, then comes down with `curl -o` from the device's read route and from
http.server. Prints the rate of each transfer (MB/s, as curl measured it) and whether every copy
equals the original (SHA-256).

Exit code 0 when every transfer succeeded with equal copies, 1 otherwise, 2 when a server did not
start. A benchmark, not a test: the figures depend on the machine and its load.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_web import START_TIMEOUT_S, free_port, wait_http  # noqa: E402

UPLOAD_SERVER = r"""
import http.server, os, sys
FOLDER = sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        left = int(self.headers["Content-Length"])
        with open(os.path.join(FOLDER, "uploaded.bin"), "wb") as out:
            while left > 0:
                chunk = self.rfile.read(min(left, 1 << 16))
                if not chunk:
                    break
                out.write(chunk)
                left -= len(chunk)
        self.send_response(200 if left == 0 else 400)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
"""

TRANSFER_TIMEOUT_S = 600


def curl(args):
    """curl's status and measured speed (bytes per second) for one transfer."""
    r = subprocess.run(["curl", "-s", "-S", "--max-time", str(TRANSFER_TIMEOUT_S),
                        "-w", "%{http_code} %{speed_upload} %{speed_download}"] + args,
                       capture_output=True, text=True)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) < 3:
        return 0, 0.0
    return int(fields[-3]), max(float(fields[-2]), float(fields[-1]))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/sim/platform/sim/firmware_host")
    parser.add_argument("--megabytes", type=int, default=50)
    parser.add_argument("--log", help="the simulator's output into this file")
    parser.add_argument("--sim-option", action="append", default=[],
                        help="one more option for the simulator (repeatable)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bench_web_storage_")
    state = os.path.join(work, "state")
    served = os.path.join(work, "served")
    os.makedirs(served)
    original = os.path.join(served, "big.bin")
    with open(original, "wb") as f:
        f.write(os.urandom(args.megabytes * 1024 * 1024))
    log = open(args.log, "w") if args.log else subprocess.DEVNULL
    http_port, telnet_port = free_port(), free_port()
    upload_port, download_port = free_port(), free_port()
    procs = [
        subprocess.Popen([args.binary, "--network=user", "--http-port=%d" % http_port,
                          "--telnet-port=%d" % telnet_port, "--state-dir=" + state,
                          "--on-crash=exit"] + args.sim_option,
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log),
        subprocess.Popen([sys.executable, "-c", UPLOAD_SERVER, str(upload_port), work],
                         stdin=subprocess.DEVNULL),
        subprocess.Popen([sys.executable, "-m", "http.server", "-b", "127.0.0.1", "-d", served,
                          str(download_port)], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
    ]
    try:
        deadline = time.monotonic() + START_TIMEOUT_S
        for port, path in ((http_port, "/api/storage/list?path=/ext/"), (upload_port, "/"),
                           (download_port, "/")):
            if not wait_http(port, path, deadline):
                print("bench_web_storage: a server on port %d did not answer" % port,
                      file=sys.stderr)
                return 2
        device = "http://127.0.0.1:%d/api/storage" % http_port
        back = os.path.join(work, "back.bin")
        host_back = os.path.join(work, "host_back.bin")
        runs = [
            ("upload", "device", ["--data-binary", "@" + original,
                                  device + "/write?path=/ext/bench/big.bin", "-o", os.devnull]),
            ("upload", "reference", ["--data-binary", "@" + original,
                                     "http://127.0.0.1:%d/" % upload_port, "-o", os.devnull]),
            ("download", "device", ["-o", back, device + "/read?path=/ext/bench/big.bin"]),
            ("download", "reference", ["-o", host_back,
                                       "http://127.0.0.1:%d/big.bin" % download_port]),
        ]
        status = 0
        print("%d MB through the storage routes and host servers on loopback" % args.megabytes)
        for direction, target, curl_args in runs:
            code, speed = curl(curl_args)
            ok = code == 200
            status |= 0 if ok else 1
            print("%-8s %-9s %s %7.2f MB/s" % (direction, target, code, speed / 1e6))
        original_sha = sha256(original)
        copies = [back, host_back, os.path.join(work, "uploaded.bin")]
        equal = all(os.path.exists(c) and sha256(c) == original_sha for c in copies)
        print("copies equal the original: %s" % ("yes" if equal else "no"))
        return status if equal else 1
    finally:
        for p in procs:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
