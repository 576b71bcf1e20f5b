"""Pictures drawn in code: shapes in a unit square turned into pixels, a 3x5 pixel font, a frame
of RGB pixels for the animations, and a PNG writer for the image converter.

A shape is a list of primitives, each a function of a point (x, y) of the unit square (0, 0 top
left, 1, 1 bottom right) that says whether the point is inside; a primitive wrapped in Cut takes
its points out again. A picture is a list of layers (colour, shape) painted in order. Pixels are
sampled 3 x 3 times, so edges come out smooth where the colour format has an alpha channel.
"""
import math
import struct
import zlib

SAMPLES = 3


def rgb(text):
    """(r, g, b) of "RRGGBB"."""
    value = int(text, 16)
    return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF


def mix(a, b, t):
    """The colour t of the way from a to b (t from 0 to 1)."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def scale(colour, t):
    """The colour at t of its brightness (not clipped: frames clip when they are read)."""
    return colour[0] * t, colour[1] * t, colour[2] * t


# ---- Primitives ----------------------------------------------------------------------------------


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, start=None, end=None):
    """An annulus from r - width to r; with start and end (degrees, counter-clockwise from the
    right) only that arc."""
    inner = max(0.0, r - width)

    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not inner * inner <= d2 <= r * r:
            return False
        if start is None:
            return True
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return (angle - start) % 360 <= (end - start) % 360

    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def seg(x0, y0, x1, y1, width):
    """A line with round ends, `width` thick."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy or 1e-9
    half2 = (width / 2) ** 2

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= half2

    return inside


def poly(points):
    """A polygon (even-odd rule)."""

    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


class Cut:
    """A primitive whose points are taken out of what the shape holds so far."""

    def __init__(self, primitive):
        self.primitive = primitive


def covers(shape, x, y):
    inside = False
    for item in shape:
        if isinstance(item, Cut):
            if inside and item.primitive(x, y):
                inside = False
        elif not inside and item(x, y):
            inside = True
    return inside


def render(layers, width, height, zoom=1.0, dx=0.0, dy=0.0):
    """Rows of (r, g, b, a) pixels (straight alpha) of `layers`, each (colour (r, g, b) or
    (r, g, b, a), shape), the unit square stretched over the picture, zoomed about its centre by
    `zoom` and moved by (dx, dy) pixels."""
    rows = []
    step = 1.0 / SAMPLES
    for py in range(height):
        row = []
        for px in range(width):
            # Premultiplied accumulation of the layers.
            r = g = b = a = 0.0
            for colour, shape in layers:
                alpha = (colour[3] if len(colour) > 3 else 255) / 255
                hits = 0
                for sy in range(SAMPLES):
                    uy = ((py + (sy + 0.5) * step - dy) - height / 2) / (zoom * height) + 0.5
                    for sx in range(SAMPLES):
                        ux = ((px + (sx + 0.5) * step - dx) - width / 2) / (zoom * width) + 0.5
                        if covers(shape, ux, uy):
                            hits += 1
                cover = alpha * hits / (SAMPLES * SAMPLES)
                r = colour[0] * cover + r * (1 - cover)
                g = colour[1] * cover + g * (1 - cover)
                b = colour[2] * cover + b * (1 - cover)
                a = 255 * cover + a * (1 - cover)
            if a > 0:
                k = 255 / a
                row.append((round(r * k), round(g * k), round(b * k), round(a)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


# ---- Text -------------------------------------------------------------------------------------

# Capitals, digits and a few signs, three pixels wide and five high ("#" ink), row by row.
FONT = {
    "A": ".#. #.# ### #.# #.#", "B": "##. #.# ##. #.# ##.", "C": ".## #.. #.. #.. .##",
    "D": "##. #.# #.# #.# ##.", "E": "### #.. ##. #.. ###", "F": "### #.. ##. #.. #..",
    "G": ".## #.. #.# #.# .##", "H": "#.# #.# ### #.# #.#", "I": "### .#. .#. .#. ###",
    "J": "..# ..# ..# #.# .#.", "K": "#.# #.# ##. #.# #.#", "L": "#.. #.. #.. #.. ###",
    "M": "#.# ### ### #.# #.#", "N": "##. #.# #.# #.# #.#", "O": ".#. #.# #.# #.# .#.",
    "P": "##. #.# ##. #.. #..", "Q": ".#. #.# #.# ##. .##", "R": "##. #.# ##. #.# #.#",
    "S": ".## #.. .#. ..# ##.", "T": "### .#. .#. .#. .#.", "U": "#.# #.# #.# #.# ###",
    "V": "#.# #.# #.# #.# .#.", "W": "#.# #.# ### ### #.#", "X": "#.# #.# .#. #.# #.#",
    "Y": "#.# #.# .#. .#. .#.", "Z": "### ..# .#. #.. ###", "0": "### #.# #.# #.# ###",
    "1": ".#. ##. .#. .#. ###", "2": "##. ..# .#. #.. ###", "3": "##. ..# .#. ..# ##.",
    "4": "#.# #.# ### ..# ..#", "5": "### #.. ##. ..# ##.", "6": ".## #.. ### #.# ###",
    "7": "### ..# .#. .#. .#.", "8": "### #.# ### #.# ###", "9": "### #.# ### ..# ##.",
    " ": "... ... ... ... ...", "-": "... ... ### ... ...", "!": ".#. .#. .#. ... .#.",
    ".": "... ... ... ... .#.", ":": "... .#. ... .#. ...", "/": "..# ..# .#. #.. #..",
    "?": "##. ..# .#. ... .#.",
}


def text_width(text, zoom=1):
    return (len(text) * 4 - 1) * zoom if text else 0


def text_pixels(text, zoom=1):
    """The (x, y) pixels of `text` in the font at `zoom`, from (0, 0); letters one pixel apart."""
    points = []
    for i, ch in enumerate(text.upper()):
        for row, line in enumerate(FONT[ch].split()):
            for col, bit in enumerate(line):
                if bit == "#":
                    for zy in range(zoom):
                        for zx in range(zoom):
                            points.append(((i * 4 + col) * zoom + zx, row * zoom + zy))
    return points


def fitting_zoom(text, width, height):
    zoom = 1
    while text_width(text, zoom + 1) <= width and 5 * (zoom + 1) <= height:
        zoom += 1
    return zoom


# ---- Frames of the animations -------------------------------------------------------------------


class Frame:
    """A frame of RGB pixels for the animations: three floats a pixel, row by row, clipped to 0
    to 255 when the frame is read."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.values = [0.0] * (width * height * 3)

    def put(self, x, y, colour, opacity=1.0):
        if 0 <= x < self.width and 0 <= y < self.height:
            i = (y * self.width + x) * 3
            v = self.values
            if opacity >= 1.0:
                v[i], v[i + 1], v[i + 2] = colour[0], colour[1], colour[2]
            else:
                keep = 1.0 - opacity
                v[i] = v[i] * keep + colour[0] * opacity
                v[i + 1] = v[i + 1] * keep + colour[1] * opacity
                v[i + 2] = v[i + 2] * keep + colour[2] * opacity

    def column(self, x, colour):
        """Column x in one colour."""
        step = self.width * 3
        for c in range(3):
            self.values[x * 3 + c::step] = [colour[c]] * self.height

    def paint(self, colour_at):
        """Every pixel in the colour colour_at(x, y) gives."""
        self.values = [c for y in range(self.height) for x in range(self.width)
                       for c in colour_at(x, y)]

    def fill_rect(self, x0, y0, x1, y1, colour, opacity=1.0):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.put(x, y, colour, opacity)

    def text(self, text, x, y, colour, zoom=1, opacity=1.0):
        for px, py in text_pixels(text, zoom):
            self.put(x + px, y + py, colour, opacity)

    def centred_text(self, text, colour, zoom=None, dy=0, opacity=1.0):
        zoom = zoom or fitting_zoom(text, self.width, self.height)
        self.text(text, (self.width - text_width(text, zoom)) // 2,
                  (self.height - 5 * zoom) // 2 + dy, colour, zoom, opacity)

    def paste(self, rows, x0=0, y0=0, opacity=1.0):
        """Paints a rendered picture (rows of (r, g, b, a)) over the frame."""
        for y, row in enumerate(rows):
            for x, (r, g, b, a) in enumerate(row):
                if a:
                    self.put(x0 + x, y0 + y, (r, g, b), a / 255 * opacity)

    def bytes(self):
        """The pixels as bytes r, g, b, row by row."""
        levels = list(map(round, self.values))
        try:
            return bytes(levels)
        except ValueError:  # light added past white
            return bytes(0 if v < 0 else 255 if v > 255 else v for v in levels)


# ---- PNG ------------------------------------------------------------------------------------


def png(rows):
    """An 8-bit RGBA PNG file of rows of (r, g, b, a) pixels, the same bytes at every run."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
