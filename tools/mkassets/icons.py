"""The icons of the asset pack, drawn in a unit square (raster.py): each entry takes the main
colour and the accent colour and gives the picture's layers. Strokes are about 1/7 of the side,
one pixel on the 7 and 8 pixel icons of the front display and more on the back display's.
"""
import functools

import raster
from raster import Cut, disc, poly, rect, ring, seg

W = 0.15  # stroke width


def _check(x0=0.12, y0=0.52, x1=0.4, y1=0.8, x2=0.88, y2=0.22, width=W * 1.3):
    return [seg(x0, y0, x1, y1, width), seg(x1, y1, x2, y2, width)]


def _cross(inset=0.18, width=W * 1.3):
    return [seg(inset, inset, 1 - inset, 1 - inset, width),
            seg(inset, 1 - inset, 1 - inset, inset, width)]


def _exclamation(x=0.5, top=0.2, bottom=0.6, dot=0.78, width=W * 1.2):
    return [seg(x, top, x, bottom, width), disc(x, dot, width * 0.6)]


def _circled(inner):
    return [disc(0.5, 0.5, 0.48), Cut(disc(0.5, 0.5, 0.48 - W))] + inner


def _wifi(arcs=2, slash=False):
    shape = [disc(0.5, 0.84, 0.12)]
    for i in range(arcs):
        shape.append(ring(0.5, 0.9, 0.48 + 0.34 * i, 0.16, 40, 140))
    if slash:
        shape.append(seg(0.1, 0.1, 0.9, 0.9, W))
    return shape


def _ble():
    # The rune: a stem with two loops to the right.
    return [seg(0.45, 0.08, 0.45, 0.92, W), seg(0.45, 0.08, 0.72, 0.3, W),
            seg(0.72, 0.3, 0.22, 0.7, W), seg(0.45, 0.92, 0.72, 0.7, W),
            seg(0.72, 0.7, 0.22, 0.3, W)]


def _speaker(waves=0, mute=False):
    shape = [rect(0.08, 0.36, 0.3, 0.64), poly([(0.22, 0.36), (0.5, 0.12), (0.5, 0.88),
                                                (0.22, 0.64)])]
    for i in range(waves):
        shape.append(ring(0.5, 0.5, 0.24 + 0.2 * i, W, -50, 50))
    if mute:
        shape += [seg(0.62, 0.34, 0.92, 0.66, W), seg(0.62, 0.66, 0.92, 0.34, W)]
    return shape


def _person():
    return [disc(0.5, 0.3, 0.2), ring(0.5, 1.05, 0.5, 0.3, 20, 160)]


def _house():
    return [poly([(0.5, 0.08), (0.95, 0.48), (0.05, 0.48)]), rect(0.16, 0.46, 0.84, 0.92),
            Cut(rect(0.42, 0.62, 0.58, 0.92))]


def _gear():
    shape = [disc(0.5, 0.5, 0.34)]
    for x0, y0, x1, y1 in [(0.5, 0.04, 0.5, 0.96), (0.04, 0.5, 0.96, 0.5),
                           (0.18, 0.18, 0.82, 0.82), (0.18, 0.82, 0.82, 0.18)]:
        shape.append(seg(x0, y0, x1, y1, 0.18))
    return shape + [Cut(disc(0.5, 0.5, 0.15))]


def _clock():
    return _circled([seg(0.5, 0.5, 0.5, 0.22, W), seg(0.5, 0.5, 0.72, 0.6, W)])


def _battery_vertical():
    return [rect(0.08, 0.1, 0.92, 1.0), Cut(rect(0.08 + 0.22, 0.1 + 0.1, 0.92 - 0.22, 0.94)),
            rect(0.32, 0.0, 0.68, 0.1)]


def _battery_horizontal(level):
    shape = [rect(0.02, 0.22, 0.86, 0.78), Cut(rect(0.14, 0.34, 0.74, 0.66)),
             rect(0.86, 0.38, 0.98, 0.62)]
    if level:
        shape.append(rect(0.2, 0.4, 0.2 + 0.48 * level, 0.6))
    return shape


def _bolt():
    return [poly([(0.62, 0.0), (0.15, 0.56), (0.46, 0.56), (0.36, 1.0), (0.85, 0.42),
                  (0.54, 0.42)])]


def _spinner():
    return [ring(0.5, 0.5, 0.46, W * 1.2, 90, 360)]


def _lock():
    return [rect(0.14, 0.44, 0.86, 0.94), ring(0.5, 0.44, 0.3, W, 0, 180),
            rect(0.2, 0.36, 0.2 + W, 0.46), rect(0.8 - W, 0.36, 0.8, 0.46),
            Cut(disc(0.5, 0.66, 0.08))]


def _download():
    return [seg(0.5, 0.08, 0.5, 0.62, W), poly([(0.22, 0.46), (0.78, 0.46), (0.5, 0.76)]),
            rect(0.1, 0.84, 0.9, 0.96)]


def _chip():
    shape = [rect(0.22, 0.22, 0.78, 0.78), Cut(rect(0.36, 0.36, 0.64, 0.64))]
    for t in (0.32, 0.5, 0.68):
        shape += [seg(t, 0.04, t, 0.22, 0.1), seg(t, 0.78, t, 0.96, 0.1),
                  seg(0.04, t, 0.22, t, 0.1), seg(0.78, t, 0.96, t, 0.1)]
    return shape


def _bug():
    return [disc(0.5, 0.58, 0.3), disc(0.5, 0.24, 0.14), seg(0.12, 0.45, 0.88, 0.45, 0.1),
            seg(0.1, 0.75, 0.9, 0.75, 0.1), Cut(seg(0.5, 0.35, 0.5, 0.88, 0.08))]


def _sun():
    shape = [disc(0.5, 0.5, 0.22)]
    for x0, y0, x1, y1 in [(0.5, 0.02, 0.5, 0.16), (0.5, 0.84, 0.5, 0.98), (0.02, 0.5, 0.16, 0.5),
                           (0.84, 0.5, 0.98, 0.5), (0.16, 0.16, 0.26, 0.26),
                           (0.74, 0.74, 0.84, 0.84), (0.16, 0.84, 0.26, 0.74),
                           (0.74, 0.26, 0.84, 0.16)]:
        shape.append(seg(x0, y0, x1, y1, W))
    return shape


def _hourglass():
    return [rect(0.14, 0.04, 0.86, 0.04 + W), rect(0.14, 0.96 - W, 0.86, 0.96),
            poly([(0.24, 0.16), (0.76, 0.16), (0.56, 0.5), (0.76, 0.84), (0.24, 0.84),
                  (0.44, 0.5)])]


def _palette():
    return [disc(0.5, 0.5, 0.46), Cut(disc(0.3, 0.38, 0.09)), Cut(disc(0.54, 0.26, 0.09)),
            Cut(disc(0.74, 0.44, 0.09)), Cut(disc(0.62, 0.74, 0.12))]


def _apps():
    return [rect(0.08, 0.08, 0.44, 0.44), rect(0.56, 0.08, 0.92, 0.44),
            rect(0.08, 0.56, 0.44, 0.92), rect(0.56, 0.56, 0.92, 0.92)]


def _calendar_page():
    return [rect(0.04, 0.14, 0.96, 0.98)]


def _calendar_top():
    return [rect(0.04, 0.14, 0.96, 0.36), rect(0.22, 0.02, 0.3, 0.2), rect(0.7, 0.02, 0.78, 0.2)]


def _usb():
    return [seg(0.5, 0.08, 0.5, 0.86, W * 1.4), disc(0.5, 0.88, 0.1),
            poly([(0.34, 0.2), (0.66, 0.2), (0.5, 0.02)]), seg(0.5, 0.6, 0.2, 0.42, W * 1.2),
            seg(0.5, 0.5, 0.8, 0.32, W * 1.2), rect(0.12, 0.3, 0.28, 0.44),
            disc(0.8, 0.3, 0.09)]


def _play():
    return [poly([(0.2, 0.08), (0.9, 0.5), (0.2, 0.92)])]


def _pause():
    return [rect(0.1, 0.0, 0.38, 1.0), rect(0.62, 0.0, 0.9, 1.0)]


def _arrow_left():
    return [poly([(0.05, 0.5), (0.55, 0.05), (0.55, 0.32), (0.95, 0.32), (0.95, 0.68),
                  (0.55, 0.68), (0.55, 0.95)])]


def _arrow_right():
    return [poly([(0.95, 0.5), (0.45, 0.05), (0.45, 0.32), (0.05, 0.32), (0.05, 0.68),
                  (0.45, 0.68), (0.45, 0.95)])]


def _matter():
    return [ring(0.5, 0.28, 0.22, W), ring(0.28, 0.68, 0.22, W), ring(0.72, 0.68, 0.22, W)]


def _dispose():
    return [rect(0.2, 0.14, 0.8, 0.2), rect(0.3, 0.24, 0.7, 0.8), Cut(rect(0.38, 0.3, 0.62, 0.74)),
            disc(0.36, 0.86, 0.06), disc(0.64, 0.86, 0.06), seg(0.1, 0.1, 0.9, 0.9, 0.07),
            seg(0.1, 0.9, 0.9, 0.1, 0.07)]


def _frame():
    return [rect(0.0, 0.0, 1.0, 1.0), Cut(rect(0.06, 0.14, 0.94, 0.86))]


def _indicator_line(towards_right):
    # A line that fades in four steps towards the card's title, with a dot at its end.
    def dashes(colour):
        layers = []
        for i in range(4):
            x0, x1 = i * 0.22, i * 0.22 + 0.18
            if not towards_right:
                x0, x1 = 1 - x1, 1 - x0
            alpha = 80 + 58 * i
            layers.append((tuple(colour[:3]) + (alpha,), [rect(x0, 0.36, x1, 0.64)]))
        return layers

    return dashes


def _two(main_shape, accent_shape):
    """A picture of the main shape and a badge in the accent colour over it."""
    return lambda fg, accent: [(fg, main_shape), (accent, accent_shape)]


def _one(shape):
    return lambda fg, accent: [(fg, shape)]


SHAPES = {
    "info": _one(_circled([rect(0.43, 0.42, 0.57, 0.78), disc(0.5, 0.27, 0.08)])),
    "person": _one(_person()),
    "sun": _one(_sun()),
    "bug": _one(_bug()),
    "chip": _one(_chip()),
    "house": _one(_house()),
    "smart_home": _two(_house(), [disc(0.5, 0.7, 0.1)]),
    "speaker": _one(_speaker(2)),
    "speaker_100": _one(_speaker(2)),
    "speaker_50": _one(_speaker(1)),
    "speaker_mute": _one(_speaker(0, mute=True)),
    "gear": _one(_gear()),
    "clock": _one(_clock()),
    "wifi": _one(_wifi()),
    "wifi_connecting": _one(_wifi(arcs=1)),
    "wifi_off": _one(_wifi(slash=True)),
    "wifi_ok": _two(_wifi(), [disc(0.8, 0.2, 0.18)]),
    "wifi_error": _two(_wifi(), [rect(0.74, 0.0, 0.9, 0.36), rect(0.74, 0.46, 0.9, 0.58)]),
    "ble": _one(_ble()),
    "ble_paired": _two(_ble(), [disc(0.85, 0.15, 0.14)]),
    "ble_pairing": _two(_ble(), [ring(0.5, 0.5, 0.5, 0.08, -40, 40),
                                 ring(0.5, 0.5, 0.5, 0.08, 140, 220)]),
    "ble_check": _two(_ble(), _check(0.6, 0.7, 0.74, 0.86, 0.98, 0.56, 0.12)),
    "check": _one(_check()),
    "cross": _one(_cross()),
    "error": _one(_circled(_exclamation(top=0.25, bottom=0.58, dot=0.74, width=W))),
    "warning": _one([poly([(0.5, 0.04), (0.98, 0.94), (0.02, 0.94)]),
                     Cut(seg(0.5, 0.36, 0.5, 0.64, W)), Cut(disc(0.5, 0.8, 0.07))]),
    "exclamation": _one(_exclamation(top=0.05, bottom=0.65, dot=0.9, width=0.9)),
    "spinner": _one(_spinner()),
    "lock": _one(_lock()),
    "download": _one(_download()),
    "battery": _one(_battery_vertical()),
    "battery_low": _two(_battery_horizontal(0), [rect(0.2, 0.4, 0.3, 0.6)]),
    "battery_charging": _two(_battery_horizontal(0.5), [poly([(0.5, 0.05), (0.3, 0.55),
                                                               (0.45, 0.55), (0.4, 0.95),
                                                               (0.62, 0.42), (0.47, 0.42)])]),
    "bolt": _one(_bolt()),
    "play": _one(_play()),
    "pause": _one(_pause()),
    "apps": _one(_apps()),
    "palette": _one(_palette()),
    "hourglass": _one(_hourglass()),
    "calendar": _two(_calendar_page(), _calendar_top()),
    "usb": _one(_usb()),
    "sound_on": _one(_speaker(2)),
    "sound_off": _one(_speaker(0, mute=True)),
    "back_arrow": _one(_arrow_left()),
    "arrow": _one(_arrow_right()),
    "matter": _one(_matter()),
    "dispose": _one(_dispose()),
    "frame": _one(_frame()),
    "indicator_left": lambda fg, accent: _indicator_line(True)(fg),
    "indicator_right": lambda fg, accent: _indicator_line(False)(fg),
}


@functools.lru_cache(maxsize=None)
def picture(name, fg, accent, width, height, zoom=1.0):
    """The icon `name` drawn at a size (raster.render), kept for the frames that show it again."""
    return raster.render(SHAPES[name](fg, accent), width, height, zoom=zoom)
