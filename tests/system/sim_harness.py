"""What the simulator's system tests in Python share: the simulator process driven through its
control channel (simctl) and its log, the frame animations and images of the asset pack decoded
as the firmware's readers decode them, and the panels' pictures as masks of lit pixels."""
import base64
import os
import socket
import struct
import subprocess
import time


# ---- The animation files of the pack, decoded as the firmware's reader does.

def rle_decode(data, block):
    out, i = bytearray(), 0
    while i < len(data):
        h = data[i]
        i += 1
        if h & 0x80:
            n = (h & 0x7F) * block
            out += data[i:i + n]
            i += n
        else:
            out += data[i:i + block] * h
            i += block
    return bytes(out)


def anim_section_frames(pack, asset_path, section):
    """The distinct images of the section as (width, height, grey, pixels) with one value per
    pixel for grey files and (b, g, r) triples for colour ones."""
    volume = "bkp" if asset_path.startswith("/bkp") else "ext"
    data = open(os.path.join(pack, volume, asset_path[5:]), "rb").read()
    width, height, fmt = data[9], data[10], data[11]
    sections_len, = struct.unpack("<I", data[16:20])
    count, = struct.unpack("<I", data[24:28])
    at, found = 36, None
    for _ in range(count):
        start, end, offs = struct.unpack("<III", data[at:at + 12])
        name_end = data.index(b"\0", at + 13)
        if data[at + 13:name_end].decode() == section:
            found = (start, end, offs)
        at = name_end + 1
    assert found, section
    start, end, offs = found
    grey = fmt == 1
    packed = width * height // 2 if grey else width * height * 3
    images, shown = [], 0
    while shown <= end - start:
        encoding, duration, length = struct.unpack("<BBH", data[offs:offs + 4])
        body = data[offs + 4:offs + 4 + length]
        raw = body if encoding == 0 else rle_decode(body, 1 if grey else 3)
        assert len(raw) == packed
        if grey:
            pixels = []
            for byte in raw:
                pixels += [(byte >> 4) * 16, (byte & 15) * 16]
        else:
            pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
        images.append(pixels)
        shown += max(duration, 1)
        offs += 4 + length
    return width, height, images


def lit_mask(pixels, width, height, region_width=None):
    region_width = region_width or width
    rows = []
    for y in range(height):
        rows.append("".join("#" if any_lit(pixels[y * width + x]) else "."
                            for x in range(region_width)))
    return "\n".join(rows)


def any_lit(value):
    return (max(value) if isinstance(value, tuple) else value) > 0


# ---- The simulator.

class Sim:
    def __init__(self, sim, simctl, state, *options):
        self.simctl = simctl
        self.state = state
        self.out = open(os.path.join(state, "..", os.path.basename(state) + ".out"), "w+b")
        self.proc = subprocess.Popen([sim, "--state-dir=" + state, "--on-crash=exit",
                                      "--log-level=debug"] + list(options),
                                     stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def log(self):
        self.out.flush()
        with open(self.out.name, "rb") as f:
            return f.read().decode(errors="replace").replace("\x1b[0m", "")

    def ctl(self, *args):
        r = subprocess.run([self.simctl, "--wait", "30", self.state] + list(args),
                           capture_output=True, text=True, timeout=60)
        return r.stdout.strip()

    def image(self, panel, since=None):
        args = [panel + "-display", "image"] + ([str(since)] if since is not None else [])
        parts = self.ctl(*args).split()
        if len(parts) < 6:
            return int(parts[1]) if len(parts) > 1 else -1, None
        count, width, height, kind = int(parts[1]), int(parts[2]), int(parts[3]), parts[4]
        raw = base64.b64decode(parts[5])
        if kind == "grey":
            return count, list(raw)
        # The panel's rows as red, green, blue; compared as (b, g, r) like the files.
        return count, [(raw[i + 2], raw[i + 1], raw[i]) for i in range(0, len(raw), 3)]

    def wait_log(self, text, seconds=60, start=0):
        for _ in range(int(seconds * 10)):
            if text in self.log()[start:]:
                return True
            if self.proc.poll() is not None:
                return text in self.log()[start:]
            time.sleep(0.1)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- Images of the pack and texts the GUI library rendered.

def bin_image(pack, asset_path):
    """A grey (L8) image file of the pack as (width, height, pixels), one value a pixel."""
    volume = "bkp" if asset_path.startswith("/bkp") else "ext"
    data = open(os.path.join(pack, volume, asset_path[5:]), "rb").read()
    width, height, stride = struct.unpack("<HHH", data[4:10])
    body = data[12:]
    return width, height, [body[y * stride + x] for y in range(height) for x in range(width)]


def read_texts(path):
    """The masks a reference renderer wrote: name -> rows of "#" and "."."""
    texts = {}
    for line in open(path):
        name, _, _, rows = line.split()
        texts[name] = rows.split("/")
    return texts


def mask_rows(pixels, width, height, lit):
    """The picture as rows of "#" (where lit(pixel)) and "."."""
    return ["".join("#" if lit(pixels[y * width + x]) else "." for x in range(width))
            for y in range(height)]


def find_rows(rows, pattern, area=None):
    """Where the pattern's rows stand in the picture's rows, exactly, as (x, y); None when they
    do not. `area` (x0, y0, x1, y1) is the part of the picture the whole pattern must lie in."""
    height, width = len(pattern), len(pattern[0])
    x0, y0, x1, y1 = area or (0, 0, len(rows[0]), len(rows))
    for y in range(y0, min(y1, len(rows)) - height + 1):
        for x in range(x0, min(x1, len(rows[0])) - width + 1):
            if all(rows[y + i][x:x + width] == pattern[i] for i in range(height)):
                return x, y
    return None


# ---- The control channel held open, for tests that look at the panels many times a second.

class ControlLink:
    """One connection to STATE_DIR/control.sock: a request a line, its data lines and status
    line, as simctl sends and reads them, without a process a request."""

    def __init__(self, state, wait=30):
        path = os.path.join(state, "control.sock")
        deadline = time.monotonic() + wait
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        self.reader = self.sock.makefile("r", encoding="utf-8", errors="replace")

    def request(self, *words):
        """The data lines and the status text, joined by line breaks ("" when the simulator
        closed the channel)."""
        try:
            self.sock.sendall((" ".join(words) + "\n").encode())
        except OSError:
            return ""
        lines = []
        while True:
            reply = self.reader.readline()
            if not reply:
                return ""
            reply = reply.rstrip("\n")
            if reply == "ok" or reply.startswith("ok ") or reply.startswith("error "):
                lines.append(reply.split(" ", 1)[1] if " " in reply else "")
                return "\n".join(lines).strip()
            lines.append(reply)

    def close(self):
        self.reader.close()
        self.sock.close()


class LinkedSim(Sim):
    """A simulator whose control requests share one connection for the whole run, for tests that
    poll the panels many times a second."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.link = None

    def ctl(self, *args):
        if self.link is None:
            try:
                self.link = ControlLink(self.state)
            except OSError:
                return ""
        return self.link.request(*args)

    def stop(self):
        if self.link is not None:
            self.link.close()
            self.link = None
        return super().stop()
