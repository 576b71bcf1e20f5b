"""The frame animations of the asset pack: each look draws one frame of a section (raster.Frame)
from its place in the section, and `description` turns an asset's sections into the JSON
description tools/animgen writes the file from.

The frames of a file are the frames of its sections in the manifest's order ("default" first when
it has frames of its own); "default" always spans the whole file, as the reader requires. A
look sees the section's name, the frame's index i of the section's n frames and t = i / (n - 1).
"""
import math
import zlib

import icons
import raster
from raster import Frame, mix, rgb, scale

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)


class Step:
    """What a look draws: the frame, the asset, the section and the frame's place in it."""

    def __init__(self, frame, asset, section, i, n):
        self.frame, self.asset, self.section, self.i, self.n = frame, asset, section, i, n
        self.t = i / (n - 1) if n > 1 else 0.0
        self.w, self.h = frame.width, frame.height
        self.colour = rgb(asset.options.get("color", "FFFFFF"))
        self.accent = rgb(asset.options.get("color2", "FFFFFF"))


def _bump(x, centre, width):
    return math.exp(-((x - centre) / width) ** 2)


def bars(s):
    """Bars sliding to the right over a dim ground, one period over the section."""
    spacing = 8
    shift = s.i * spacing * 2 / s.n
    for x in range(s.w):
        phase = ((x - shift) % spacing) / spacing
        s.frame.column(x, scale(s.colour, 0.15 + 0.85 * _bump(phase, 0.5, 0.2)))


def gradient(s):
    """A gradient between the two colours that flows once across the picture."""
    for x in range(s.w):
        s.frame.column(x, mix(s.colour, s.accent,
                              0.5 + 0.5 * math.sin(2 * math.pi * (x / s.w + s.i / s.n))))


def counter(s):
    """The frame's number and a bar that fills over the section: shows where a player is."""
    s.frame.centred_text(str(s.i), s.colour, zoom=1, dy=-2)
    s.frame.fill_rect(0, s.h - 2, round(s.w * (s.i + 1) / s.n), s.h, s.accent)


def wave(s):
    """A light band sweeping from left to right ("default"); "idle" glows in the middle."""
    if s.section == "idle":
        level = 0.35 + 0.25 * math.sin(2 * math.pi * s.i / s.n)
        for x in range(s.w):
            s.frame.column(x, scale(s.colour, level * _bump(x, s.w / 2, s.w / 3)))
        return
    centre = -12 + (s.w + 24) * s.t
    s.frame.paint(lambda x, y: scale(s.colour, _bump(x + (y - s.h / 2) * 0.5, centre, 7)))


def iris(s):
    """A mask that closes an oval to black and opens it again (multiplied over the scene)."""
    radius = abs(2 * s.t - 1) * 1.5

    def level(x, y):
        d = math.hypot((x + 0.5 - s.w / 2) / (s.w / 2), (y + 0.5 - s.h / 2) / (s.h / 2))
        return scale(WHITE, max(0.0, min(1.0, (radius - d) * 6)))

    s.frame.paint(level)


def wipe(s):
    """A mask that uncovers the scene from one side ("left_to_right", "right_to_left")."""
    edge = -6 + (s.w + 12) * s.t
    for x in range(s.w):
        reach = edge - x if s.section != "right_to_left" else edge - (s.w - 1 - x)
        s.frame.column(x, scale(WHITE, max(0.0, min(1.0, reach / 6))))


def flash(s):
    """A flash of the colour that rises to its peak halfway and fades (added to the scene)."""
    level = (1 - abs(2 * s.t - 1)) ** 1.5
    for x in range(s.w):
        s.frame.column(x, scale(s.colour, level * (0.6 + 0.4 * _bump(x, s.w / 2, s.w / 2))))


def sweep(s):
    """A band of the colour passing once from left to right (added to the scene)."""
    centre = -10 + (s.w + 20) * s.t
    for x in range(s.w):
        level = _bump(x, centre, 5) + 0.3 * _bump(x, centre - 8, 8)
        s.frame.column(x, scale(s.colour, min(1.0, level)))


def spinner(s):
    """Eight dots round a circle, a bright one going round with a fading tail."""
    cx, cy = (s.w - 1) / 2, (s.h - 1) / 2
    radius = min(s.w, s.h) / 2 - 1
    head = s.i * 8 / s.n
    for k in range(8):
        angle = 2 * math.pi * k / 8
        behind = (head - k) % 8
        level = 0.2 + 0.8 * max(0.0, 1 - behind / 4)
        x, y = round(cx + radius * math.cos(angle)), round(cy + radius * math.sin(angle))
        s.frame.put(x, y, scale(s.colour, level))


def icon(s):
    """An icon that grows in ("enter"), breathes ("steady", "default"), shrinks away ("exit")."""
    ease = 1 - (1 - s.t) ** 2
    if s.section == "enter":
        zoom, level = 0.2 + 0.8 * ease, ease
    elif s.section == "exit":
        zoom, level = 1 - 0.8 * s.t * s.t, 1 - s.t
    else:
        zoom, level = 1.0, 0.75 + 0.25 * math.cos(2 * math.pi * s.i / s.n)
    picture = icons.picture(s.asset.options["shape"], s.colour, s.accent, s.w, s.h, round(zoom, 3))
    s.frame.paste(picture, opacity=level)


def menu(s):
    """The start menu's two options, an icon and a word each ("item-0", "item-1"), and the
    moves between them ("transition-a-to-b"), which slide the one out and the other in."""
    options = [("play", "START", s.colour), ("gear", "SETUP", s.accent)]

    def option(k, dy, level):
        shape, word, colour = options[k]
        picture = icons.picture(shape, colour, colour, 9, 9)
        s.frame.paste(picture, 0, 3 + dy, level)
        s.frame.text(word, 11, 5 + dy, WHITE, opacity=level)

    if s.section.startswith("item-"):
        option(int(s.section[5:]), 0, 0.8 + 0.2 * math.cos(2 * math.pi * s.i / s.n))
        return
    a, b = (int(x) for x in s.section[len("transition-"):].split("-to-"))
    direction = 1 if b > a else -1
    offset = round(s.h * (1 - (1 - s.t) ** 2))
    option(a, -direction * offset, 1 - s.t)
    option(b, direction * (s.h - offset), s.t)


def confetti(s):
    """Coloured bits falling, the same for every run (seeded by the file's path)."""
    seed = zlib.crc32(s.asset.path.encode())
    colours = [rgb(c) for c in ("FF4A5A", "3CE07A", "4AA8FF", "FFD23C", "FFFFFF")]
    for k in range(28):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = seed % s.w
        speed = 0.5 + (seed >> 8) % 4 * 0.25
        y0 = (seed >> 12) % (s.h + 4)
        y = (y0 + speed * s.i) % (s.h + 4) - 2
        s.frame.put(x, int(y), colours[k % len(colours)])


def particles(s):
    """Dots drifting to the right and twinkling, seeded by the file's path."""
    seed = zlib.crc32(s.asset.path.encode())
    for k in range(14):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = (seed % s.w + s.i * s.w / s.n) % s.w
        y = (seed >> 10) % s.h
        level = 0.3 + 0.7 * abs(math.sin(math.pi * (s.i / s.n * 2 + k / 7)))
        s.frame.put(int(x), y, scale(s.colour, level))


def logo(s):
    """A word with a light passing over its letters."""
    text = s.asset.text
    zoom = raster.fitting_zoom(text, s.w, s.h)
    left = (s.w - raster.text_width(text, zoom)) // 2
    top = (s.h - 5 * zoom) // 2
    centre = -8 + (s.w + 16) * s.t
    for x, y in raster.text_pixels(text, zoom):
        s.frame.put(left + x, top + y, mix(s.colour, WHITE, _bump(left + x, centre, 4)))


def arrow(s):
    """An arrow that steps forward and back."""
    dx = 1 if s.i >= s.n // 2 else 0
    s.frame.paste(icons.picture("arrow", s.colour, s.colour, s.w, s.h), dx, 0)


def hazard(s):
    """Diagonal stripes of the two colours moving along, one period over the section."""
    shift = s.i * 8 / s.n
    s.frame.paint(lambda x, y: s.colour if int((x + y + shift) // 4) % 2 else s.accent)


def greeting(s):
    """A word whose colour flows, over a bar that runs back and forth."""
    text = s.asset.text
    zoom = raster.fitting_zoom(text, s.w, s.h * 2 // 3)
    left = (s.w - raster.text_width(text, zoom)) // 2
    top = (s.h - 5 * zoom) // 2 - 1
    for x, y in raster.text_pixels(text, zoom):
        t = 0.5 + 0.5 * math.sin(2 * math.pi * ((left + x) / s.w - s.i / s.n))
        s.frame.put(left + x, top + y, mix(s.colour, s.accent, t))
    bar = round((s.w - 8) * (0.5 - 0.5 * math.cos(2 * math.pi * s.i / s.n)))
    s.frame.fill_rect(bar, s.h - 2, bar + 8, s.h - 1, s.accent)


def turn_off(s):
    """The picture closes to a line and the line to a dot, then goes dark."""
    cx, cy = s.w / 2, s.h / 2
    if s.t < 0.5:
        half_h, half_w = max(0.5, cy * (1 - 2 * s.t)), cx
    elif s.t < 1:
        half_h, half_w = 0.5, max(0.5, cx * (2 - 2 * s.t))
    else:
        return
    s.frame.fill_rect(round(cx - half_w), round(cy - half_h), round(cx + half_w),
                      round(cy + half_h), s.colour)


def ending(s):
    """A bar that fills from the left, then the word "DONE" in it."""
    fill = round(s.w * min(1.0, s.t * 1.6))
    s.frame.fill_rect(0, 0, fill, s.h, scale(s.colour, 0.35))
    if s.t > 0.6:
        s.frame.centred_text("DONE", WHITE, zoom=2, opacity=min(1.0, (s.t - 0.6) * 4))


def shrink(s):
    """A bar of the colour that narrows from the whole width to half of it."""
    width = round(s.w - 2 - (s.w / 2 - 2) * (1 - (1 - s.t) ** 2))
    s.frame.fill_rect(0, 2, width, s.h - 2, scale(s.colour, 0.6))


LOOKS = {
    "bars": bars, "gradient": gradient, "counter": counter, "wave": wave, "iris": iris,
    "wipe": wipe, "flash": flash, "sweep": sweep, "spinner": spinner, "icon": icon, "menu": menu,
    "confetti": confetti, "particles": particles, "logo": logo, "arrow": arrow,
    "hazard": hazard, "greeting": greeting, "turn_off": turn_off, "ending": ending,
    "shrink": shrink,
}


def _gray4(data):
    """Grey levels 0 to 15 of r, g, b bytes."""
    return [min(15, (77 * r + 150 * g + 29 * b + 2048) >> 12)
            for r, g, b in zip(data[0::3], data[1::3], data[2::3])]


def _hex(data):
    text = data.hex().upper()
    return [text[i:i + 6] for i in range(0, len(text), 6)]


def description(asset):
    """The animgen description of an animation asset."""
    gray = asset.colour == "gray4"
    look = LOOKS[asset.options["look"]]
    frames, sections = [], []
    duration = int(asset.options.get("duration", "1"))
    encoding = asset.options.get("encoding", "auto")
    for name, count in asset.sections:
        first = len(frames)
        for i in range(count):
            frame = Frame(asset.width, asset.height)
            look(Step(frame, asset, name, i, count))
            data = frame.bytes()
            frames.append({"duration": duration, "encoding": encoding,
                           "pixels": _gray4(data) if gray else _hex(data)})
        if name != "default":
            sections.append({"name": name, "first": first, "last": len(frames) - 1})
    return {"width": asset.width, "height": asset.height, "format": asset.colour,
            "fps": int(asset.options.get("fps", "15")), "frames": frames, "sections": sections}
