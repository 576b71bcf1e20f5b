#!/usr/bin/env python3
"""The download client's misbehaving server, on 127.0.0.1 at the port given.

/nolength  a body of 300000 bytes without a Content-Length, ended by the close
/cut       a Content-Length of 200000 and 100000 bytes, then the close
/stall     accepts the request and sends nothing (until the test ends it)
/slow      a Content-Length of 4 MiB, 1 MiB of it, then nothing (until the test ends it)
/big       a Content-Length of 300 KiB and the whole body
/keep      a Content-Length of 5000 and the whole body, then the connection stays open
anything else: 404
"""
import http.server
import socketserver
import sys
import time


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def hold(self):
        # Until the test kills this process (bounded, should it not).
        time.sleep(60)

    def do_GET(self):
        if self.path == "/nolength":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(pattern(300000))
        elif self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "200000")
            self.end_headers()
            self.wfile.write(pattern(100000))
        elif self.path == "/stall":
            self.hold()
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(4 << 20))
            self.end_headers()
            self.wfile.write(pattern(1 << 20))
            self.wfile.flush()
            self.hold()
        elif self.path == "/keep":
            self.send_response(200)
            self.send_header("Content-Length", "5000")
            self.end_headers()
            self.wfile.write(pattern(5000))
            self.wfile.flush()
            self.hold()
        elif self.path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(300 << 10))
            self.end_headers()
            self.wfile.write(pattern(300 << 10))
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()
