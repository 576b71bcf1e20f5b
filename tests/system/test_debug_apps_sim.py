#!/usr/bin/env python3
"""The debug applications on the simulator, driven from outside with simctl and the TCP shell
("loader open NAME"), judged on both panels' pictures: the test patterns computed here from their
definitions, the labels against the GUI library's renderings of their lines
(debug_apps_text_reference), the log, audio.wav and the card.

    test_debug_apps_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR TEXT_REFERENCE

Cases:
  displays  BackDisplayTest after boot: white over the whole back display with "Color: 100%" on
            the front, fifteen steps down to black and "Color: 0%", Checker and the four gradients
            at one level; then FrontDisplayTest opened over the shell: Chess, the lines, Full Fill,
            Rectangulars, Cross, Frame and both gradients pixel by pixel, the colours' order on
            the back label, and a long Start cutting the front display's supply (PB12).
  inputs    Input Test's counts, the switch while pinned, Short Back's reset and Long Back's end;
            Gui Test's "Time" at its minimum and one step up in the log.
  players   AnimationPlayer on the back with its label on the front, an empty and a hostile
            path; Lottie Player's wave moved by three Up taps; Dummy with an argument: Back does
            not end it, Start plays the test sound into audio.wav.
  devices   the power test's labels against the charger's states, its white canvas at
            brightness 100 and back to 255; the sound test with a folder of sub-folders and a
            file named "No"; LightSensorTest following the light.
  storage   StorageBenchmark's log lines for every size, the file left on the card, and a data
            time-out during the writes of 64 blocks.

Every wait is a bounded loop of short polls of the log or the control channel.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_harness  # noqa: E402
from sim_harness import find_rows, free_port, mask_rows  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, REFERENCE = sys.argv[1:7]
FRONT_W, FRONT_H = 72, 16
BACK_W, BACK_H = 160, 80

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def lit(value):
    return (max(value) if isinstance(value, tuple) else value) >= 128


class Device(sim_harness.LinkedSim):
    """A booted simulator on a fresh card (the asset pack and the power-on marker), its shell port
    and the texts to look for."""

    def __init__(self, work):
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        os.makedirs(os.path.join(ext, "apps_data", "power_on"))
        open(os.path.join(ext, "apps_data", "power_on", "done.txt"), "w").write("1")
        self.prepare_card(ext)
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.telnet = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--telnet-port=%d" % self.telnet,
                         "--http-port=%d" % free_port())
        texts = os.path.join(work, "texts.txt")
        subprocess.run([REFERENCE, texts], check=True)
        self.texts = sim_harness.read_texts(texts)

    def prepare_card(self, ext):
        pass

    def boot(self):
        if not self.wait_log("Starting application 'back_display_test'"):
            fail("no boot: " + self.log()[-1500:])
            return False
        if not self.wait_log("CliSocketServer] Started"):
            fail("no shell port: " + self.log()[-1500:])
            return False
        self.ctl("back-display", "frame-rate", "30")
        return True

    def shell(self, line, linger=2):
        """One command over the TCP shell; the session is closed `linger` seconds after it."""
        r = subprocess.run(["timeout", "20", "nc", "-q", str(linger), "127.0.0.1",
                            str(self.telnet)],
                           input=(line + "\r\n").encode(), capture_output=True)
        return r.stdout.decode(errors="replace")

    def open_app(self, name, args=None):
        mark = len(self.log())
        quoted = '"%s"' % name if " " in name else name
        self.shell("loader open %s%s" % (quoted, " " + args if args is not None else ""))
        if not self.wait_log("Starting %s" % name, 20, mark):
            fail("%s did not start: %s" % (name, self.log()[mark:][-1500:]))
            return False
        # Keys go to the application once the desktop's hand-over has ended.
        self.wait_log("Switch interaction finished", 5, mark)
        return True

    def turn(self, steps):
        """The encoder turned one step at a time (a turn of several steps is one event)."""
        for _ in range(abs(steps)):
            self.ctl("encoder", "1" if steps > 0 else "-1")

    def pixels(self, panel):
        _, pixels = self.image(panel)
        return pixels

    def wait_picture(self, panel, expected, seconds=10):
        """Polls the panel until it shows exactly `expected`; the last picture seen."""
        end = time.monotonic() + seconds
        pixels = None
        while time.monotonic() < end:
            pixels = self.pixels(panel)
            if pixels == expected:
                return pixels
            time.sleep(0.02)
        return pixels

    def wait_rows(self, panel, rows, seconds):
        width = FRONT_W if panel == "front" else BACK_W
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pixels = self.pixels(panel)
            if pixels is not None and find_rows(
                    mask_rows(pixels, width, len(pixels) // width, lit), rows) is not None:
                return True
            time.sleep(0.05)
        return False

    def wait_text(self, panel, name, seconds=10, lit_test=lit):
        width = FRONT_W if panel == "front" else BACK_W
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pixels = self.pixels(panel)
            if pixels is not None:
                rows = mask_rows(pixels, width, len(pixels) // width, lit_test)
                if find_rows(rows, self.texts[name]) is not None:
                    return True
            time.sleep(0.02)
        return False

    def expect_text(self, panel, name, what):
        if not self.wait_text(panel, name):
            fail("%s: no %s on the %s display" % (what, name, panel))


def first_difference(expected, got, width):
    if got is None:
        return "no picture"
    for i, (e, g) in enumerate(zip(expected, got)):
        if e != g:
            return "first difference at (%d, %d): %s, expected %s" % (i % width, i // width, g, e)
    return "sizes differ"


# ---- The front display: the patterns' frame values and what the panel shows of them.

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def panel_level(value, brightness=100):
    """What the LED panel shows of a frame value: the front display's gamma table at the
    brightness (65535 x b / 100 x (v / 255)^(1 / 0.35), in single precision, truncated), then the
    board's reading of the driver's word (255 x (w / 65535)^0.35, rounded)."""
    scale = brightness * 65535 // 100
    level = f32(math.pow(f32(value / 255.0), f32(1.0 / f32(0.35))))
    word = int(f32(scale * level))
    shown = f32(255.0 * f32(math.pow(f32(word / 65535.0), f32(0.35))))
    return int(math.floor(shown + 0.5))


PANEL = [panel_level(v) for v in range(256)]

FRONT_COLORS = [("Red", (255, 0, 0)), ("Green", (0, 255, 0)), ("Blue", (0, 0, 255)),
                ("Yellow", (255, 255, 0)), ("Cyan", (0, 255, 255)), ("Purple", (255, 0, 255)),
                ("White", (255, 255, 255))]


def bresenham(x1, y1, x2, y2):
    points = set()
    dx, dy = abs(x2 - x1), abs(y2 - y1)
    sx, sy = (1 if x1 < x2 else -1), (1 if y1 < y2 else -1)
    err = dx - dy
    while True:
        points.add((x1, y1))
        if (x1, y1) == (x2, y2):
            return points
        e2 = 2 * err
        if e2 > -dy:
            err -= dy
            x1 += sx
        if e2 < dx:
            err += dx
            y1 += sy


def front_pattern(index, rgb):
    """The frame of a deterministic front pattern as (r, g, b) per pixel, row by row."""
    w, h = FRONT_W, FRONT_H
    off = (0, 0, 0)
    cross = bresenham(0, 0, w - 1, h - 1) | bresenham(0, h - 1, w - 1, 0)
    out = []
    for y in range(h):
        for x in range(w):
            if index == 0:
                on = (x // 4 + y // 4) % 2 == 0
            elif index == 1:
                on = y % 2 == 0
            elif index == 2:
                on = x % 2 == 0
            elif index == 3:
                on = True
            elif index == 4:
                on = x % (w // 3) < w // 6
            elif index == 5:
                on = (x, y) in cross
            elif index == 6:
                on = x in (0, w - 1) or y in (0, h - 1)
            elif index == 7:
                a = 255 - 255 * x // w
                out.append(tuple((c * a) & 0xFF for c in rgb))
                continue
            elif index == 8:
                out.append(tuple(x if c else 0 for c in rgb))
                continue
            out.append(rgb if on else off)
    return out


def on_panel(frame):
    """The frame as the panel shows it, compared as (b, g, r) like the harness's pictures."""
    return [(PANEL[b], PANEL[g], PANEL[r]) for (r, g, b) in frame]


# ---- The back display: the patterns at a grey index.

def back_pattern(index, c):
    """The glass of a deterministic back pattern at index c (0 white .. 15 black); the glass shows
    level L as 17 x L."""
    def grey(i):
        return (15 - i) * 17
    out = []
    for y in range(BACK_H):
        for x in range(BACK_W):
            if index == 0:
                out.append(grey(c))
            elif index == 1:
                out.append(grey(15 - c))
            elif index == 2:
                out.append(grey(c) if (x // 16 + y // 16) % 2 == 0 else 0)
            elif index in (3, 4):
                i = x // (BACK_W // 16) if index == 3 else y // (BACK_H // 16)
                out.append(grey(i) if i >= c else 0)
            elif index in (5, 6):
                i = x // (BACK_W // 16) if index == 5 else y // (BACK_H // 16)
                out.append(grey(i) if 15 - i > c else 0)
    return out


# ---- The cases.

def displays(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        # BackDisplayTest covers the whole back display, status bar included.
        white = back_pattern(0, 0)
        got = dev.wait_picture("back", white)
        if got != white:
            fail("BackDisplayTest at start: " + first_difference(white, got, BACK_W))
        dev.expect_text("front", "front_color_100", "BackDisplayTest at start")
        dev.expect_text("front", "front_pattern_fill", "BackDisplayTest at start")
        dev.turn(-15)
        black = back_pattern(0, 15)
        got = dev.wait_picture("back", black)
        if got != black:
            fail("fifteen steps down: " + first_difference(black, got, BACK_W))
        dev.expect_text("front", "front_color_0", "fifteen steps down")
        # Four steps down from black wrap round to index 3; Ok steps through the patterns.
        dev.turn(-4)
        dev.ctl("key", "ok", "tap")
        for pattern, name in ((2, "Checker"), (3, "Gradient H"), (4, "Gradient V"),
                              (5, "Gradient HR"), (6, "Gradient VR")):
            dev.ctl("key", "ok", "tap")
            expected = back_pattern(pattern, 3)
            got = dev.wait_picture("back", expected)
            if got != expected:
                fail("BackDisplayTest %s at index 3: %s" % (
                    name, first_difference(expected, got, BACK_W)))
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("BackDisplayTest", 10, mark) and "back_display_test" not in dev.log():
            fail("BackDisplayTest did not end")

        # FrontDisplayTest over the shell, at full brightness so that the panel's levels are
        # those of the gamma table at 100 %.
        if not dev.open_app("FrontDisplayTest"):
            return
        dev.shell("display front brightness 100")
        red = FRONT_COLORS[0][1]
        for pattern in range(9):
            expected = on_panel(front_pattern(pattern, red))
            got = dev.wait_picture("front", expected)
            if got != expected:
                fail("FrontDisplayTest pattern %d in Red: %s" % (
                    pattern, first_difference(expected, got, FRONT_W)))
            dev.ctl("key", "ok", "tap")
        # Pattern 9 now; back to Gradient through the end of the list, in Cyan.
        for _ in range(14 - 9 + 7):
            dev.ctl("key", "ok", "tap")
        dev.expect_text("back", "back_color_red", "FrontDisplayTest")
        dev.turn(-4)
        dev.expect_text("back", "back_color_cyan", "four steps down from Red")
        cyan = FRONT_COLORS[4][1]
        expected = on_panel(front_pattern(7, cyan))
        got = dev.wait_picture("front", expected)
        if got != expected:
            fail("FrontDisplayTest Gradient in Cyan: " + first_difference(expected, got, FRONT_W))
        dev.ctl("encoder", "-1")
        dev.expect_text("back", "back_color_purple", "one step down from Cyan")
        dev.turn(-2)
        dev.expect_text("back", "back_color_red", "two steps down from Purple")
        dev.ctl("encoder", "1")
        dev.expect_text("back", "back_color_white", "one step up from Red")
        white = FRONT_COLORS[6][1]
        expected = on_panel(front_pattern(7, white))
        got = dev.wait_picture("front", expected)
        if got != expected:
            fail("FrontDisplayTest Gradient in White: " + first_difference(expected, got,
                                                                           FRONT_W))
        # A long Start cuts the front display's supply line.
        status = dev.ctl("pin", "PB12", "status")
        if "level 1" not in status:
            fail("the display supply was off before the long Start: " + status)
        dev.shell("input send InputKeyStart InputTypeLong")
        end = time.monotonic() + 10
        status = ""
        while time.monotonic() < end:
            status = dev.ctl("pin", "PB12", "status")
            if "level 0" in status:
                break
            time.sleep(0.05)
        else:
            fail("the long Start left the display supply on: " + status)
    finally:
        finish(dev)


def inputs(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        # Input Test: counts, the switch while pinned, Short Back's reset, Long Back's end.
        if not dev.open_app("Input Test"):
            return
        dev.ctl("key", "ok", "tap")
        dev.ctl("key", "ok", "tap")
        dev.ctl("key", "start", "tap")
        dev.turn(3)
        dev.turn(-1)
        for name in ("back_counts_2_1", "back_encoder_2", "back_switch_none"):
            dev.expect_text("back", name, "two Ok, one Start, encoder 3 and -1")
        mark = len(dev.log())
        dev.ctl("switch", "2")
        dev.expect_text("back", "back_switch_off", "the switch at 2")
        if "Application stopped" in dev.log()[mark:]:
            fail("the switch replaced the pinned Input Test")
        dev.ctl("key", "back", "tap")
        for name in ("back_counts_0_0", "back_encoder_0", "back_switch_none"):
            dev.expect_text("back", name, "Short Back")
        mark = len(dev.log())
        dev.shell("input send InputKeyBack InputTypeLong")
        if not dev.wait_log("Application stopped", 10, mark):
            fail("a long Back did not end Input Test")
        # The desktop goes on with the switch's application (the moves were not remembered).
        if not dev.wait_log("Starting application", 10, mark):
            fail("nothing followed Input Test")

        # Gui Test: "Time" (the fifth item) at its minimum shows infinity, one step up logs 0:05.
        if not dev.open_app("Gui Test"):
            return
        dev.turn(4)
        dev.ctl("key", "ok", "tap")
        if not (dev.wait_text("front", "front_infinity") or dev.wait_text(
                "front", "front_infinity", lit_test=lambda v: not lit(v))):
            fail("Gui Test: no infinity for Time at 0")
        mark = len(dev.log())
        dev.turn(1)
        if not dev.wait_log("[GuiTest] Time set: 0:05", 10, mark):
            fail("Gui Test: one step up did not log the time: " + dev.log()[mark:][-800:])
        dev.ctl("key", "back", "tap")
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Application stopped", 10, mark):
            fail("a Short Back while browsing did not end Gui Test")
    finally:
        finish(dev)


WAVE = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"
TEST_SOUND = "audio/test.snd"


def pictures(dev, panel, seconds):
    """The distinct pictures the panel showed within the time."""
    seen = set()
    since = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        count, pixels = dev.image(panel, since)
        if pixels is not None:
            since = count
            seen.add(tuple(pixels))
        time.sleep(0.01)
    return seen


def wav_samples(path):
    import wave
    with wave.open(path) as w:
        raw = w.readframes(w.getnframes())
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]


def holds_sound(played, sound):
    """Whether the played samples hold the sound's samples in order, at one volume (a factor of
    at most 1, each sample within 1 of the scaled one)."""
    peak = max(range(len(sound)), key=lambda i: abs(sound[i]))
    first = next((i for i, v in enumerate(played) if v != 0), None)
    if first is None:
        return False
    lead = next(i for i, v in enumerate(sound) if v != 0)
    start = first - lead
    if start < 0 or start + len(sound) > len(played):
        return False
    factor = played[start + peak] / sound[peak]
    if not 0 < factor <= 1:
        return False
    return all(abs(played[start + i] - sound[i] * factor) <= 1.5 for i in range(len(sound)))


def players(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        # AnimationPlayer: "back:" plays on the back display, the label on the front.
        if not dev.open_app("AnimationPlayer", "back:" + WAVE):
            return
        dev.expect_text("front", "front_look_at_other", "AnimationPlayer on the back")
        _, _, frames = sim_harness.anim_section_frames(PACK, WAVE, "default")
        shown = pictures(dev, "back", 2)
        lit_areas = set()
        for pixels in shown:
            lit_areas.add(tuple(1 if v > 0 else 0 for i, v in enumerate(pixels)
                                if i % BACK_W < 72 and i // BACK_W < 16))
        if len(lit_areas) < 2 or not any(any(a) for a in lit_areas):
            fail("AnimationPlayer: the back display's corner did not play (%d pictures)" %
                 len(lit_areas))
        if len(frames) < 2:
            fail("the wave animation has fewer than two images")
        if "Failed to load animation" in dev.log():
            fail("AnimationPlayer: the wave did not load")
        dev.ctl("key", "back", "tap")
        # An empty argument, and a path that leaves the volume: the failure shown and logged.
        for args in (None, "back:/ext/../../etc/passwd"):
            mark = len(dev.log())
            if not dev.open_app("AnimationPlayer", args):
                return
            if not dev.wait_log("[AnimationPlayer] Failed to load animation", 10, mark):
                fail("AnimationPlayer %r: no failure logged" % args)
            panel = "front" if args else "back"
            if args is None:
                dev.expect_text("back", "back_failed_anim", "AnimationPlayer without a file")
            dev.ctl("key", "back", "tap")
            if not dev.wait_log("Application stopped", 10, mark):
                fail("AnimationPlayer %r did not end with Back (%s)" % (args, panel))

        # Lottie Player: three Up taps move the wave's slot to 0.2, 0.4 and 0.6.
        mark = len(dev.log())
        if not dev.open_app("Lottie Player"):
            return
        dev.expect_text("back", "back_playing", "Lottie Player")
        time.sleep(0.5)
        before = pictures(dev, "front", 3)
        dev.turn(3)
        time.sleep(0.3)
        after = pictures(dev, "front", 3)
        if "Failed to override slot" in dev.log()[mark:]:
            fail("Lottie Player: an override was refused")
        if not before or not after or len(after & before) * 2 > len(after):
            fail("Lottie Player: the wave did not move (%d of %d pictures as before)" % (
                len(after & before), len(after)))
        dev.ctl("key", "back", "tap")

        # Dummy without an argument: "Hello There", and Back ends it.
        if not dev.open_app("Dummy"):
            return
        dev.expect_text("back", "back_hello", "Dummy without an argument")
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Application stopped", 10, mark):
            fail("Back did not end Dummy without an argument")

        # Dummy with an argument: Back does not end it, Start plays the test sound.
        mark = len(dev.log())
        if not dev.open_app("Dummy", "shell-text"):
            return
        dev.expect_text("front", "front_dummy_arg", "Dummy with an argument")
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        dev.ctl("key", "start", "tap")
        sound = wav_samples_raw(os.path.join(PACK, "ext", TEST_SOUND))
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if holds_sound(wav_samples(os.path.join(dev.state, "audio.wav")), sound):
                break
            time.sleep(0.2)
        else:
            fail("audio.wav does not hold the test sound")
        if "Application stopped" in dev.log()[mark:]:
            fail("Dummy with an argument ended with Back")
    finally:
        finish(dev)


def wav_samples_raw(path):
    raw = open(path, "rb").read()
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]


# The charger's charge states (its status register 1, bits 7-5) as the power test names them.
CHARGE_STATES = {1: "Tr chrg", 2: "Prechrg", 3: "Fast chrg", 4: "Tap chrg", 6: "TopOff chrg"}


def power_first_line(info):
    """The first line of the power test's labels for a `power info` reading: the state by the
    charger's status bytes, the charge and the thermistor's mark."""
    status = [int(b, 16) for b in info["charger.status_raw"].split(", ")]
    charging = info["state"] in ("charging", "charged")
    if not charging:
        state = "Idle"
    else:
        state = CHARGE_STATES.get(status[1] >> 5,
                                  "Chrgd" if info["state"] == "charged" else "Chrg")
    suffix = ""
    for bit, mark in ((0, "H"), (1, "W"), (2, "C"), (3, "-")):
        if status[4] & (1 << bit):
            suffix = mark
    return "%s %s %s" % (state, info["BAT.level"], suffix)


class DeviceWithSounds(Device):
    """The card's button sounds: START as the pack has them, BACK a single file named "No" (the
    test sound), OK only sub-folders."""

    def prepare_card(self, ext):
        sound = os.path.join(ext, "sound")
        shutil.rmtree(os.path.join(sound, "BACK"))
        shutil.rmtree(os.path.join(sound, "OK"))
        os.makedirs(os.path.join(sound, "BACK"))
        shutil.copy(os.path.join(PACK, "ext", TEST_SOUND), os.path.join(sound, "BACK", "No.snd"))
        os.makedirs(os.path.join(sound, "OK", "inner.snd"))
        shutil.copy(os.path.join(PACK, "ext", TEST_SOUND),
                    os.path.join(sound, "OK", "inner.snd", "deep.snd"))

    def power_info(self):
        out = self.shell("power info", linger=1)
        info = {}
        for line in out.replace("\r", "").splitlines():
            if " : " in line:
                key, _, value = line.partition(" : ")
                info[key.strip().split()[-1]] = value.strip()
        return info

    def text_rows(self, name, panel, text):
        path = os.path.join(self.state, "..", "dynamic.txt")
        subprocess.run([REFERENCE, path, name, panel, text], check=True)
        return sim_harness.read_texts(path)[name]

    def wait_power_line(self, seconds=30):
        """Polls until the back display shows the first line that one of the two latest
        readings gives (the charge moves while the battery charges, and the label follows twice
        a second); that line, or None."""
        end = time.monotonic() + seconds
        lines = []
        while time.monotonic() < end:
            info = self.power_info()
            if "charger.status_raw" in info:
                lines = (lines + [power_first_line(info)])[-2:]
            candidates = [(line, self.text_rows("power", "back", line)) for line in lines]
            look_until = time.monotonic() + 1
            while candidates and time.monotonic() < look_until:
                pixels = self.pixels("back")
                rows = mask_rows(pixels, BACK_W, BACK_H, lit) if pixels else None
                for line, text in candidates:
                    if rows and find_rows(rows, text) is not None:
                        return line
                time.sleep(0.05)
        fail("the power test's back label never showed %r" % lines)
        return None


def devices(work):
    dev = DeviceWithSounds(work)
    try:
        if not dev.boot():
            return
        # The power test: Info (the menu's third item) against the charger's states.
        if not dev.open_app("Power"):
            return
        dev.turn(2)
        dev.ctl("key", "ok", "tap")
        seen = set()
        # (The front label is judged while the battery's temperature is normal: a cold battery
        # takes the front display's matrix down until it is found ready again.)
        for setting, front in ((("charger", "unplug"), True),
                               (("charger", "battery", "3700"), True),
                               (("charger", "plug", "dcp"), True),
                               (("charger", "temp", "50"), False), (("charger", "temp", "5"), False),
                               (("charger", "temp", "-5"), False),
                               (("charger", "temp", "25"), False),
                               (("charger", "battery", "4150"), False)):
            dev.ctl(*setting)
            line = dev.wait_power_line()
            if line:
                state = line.rsplit(" ", 2)[0]
                seen.add(state)
                # The front label's first line starts with the same state.
                rows = dev.text_rows("power_front", "front", state)
                if front and not dev.wait_rows("front", rows, 5):
                    pixels = dev.pixels("front")
                    fail("the power test's front label does not start with %r:\n%s" % (
                        state, "\n".join(mask_rows(pixels, FRONT_W, FRONT_H, lit)) if pixels
                        else "no picture"))
        if "Idle" not in seen or len(seen) < 2:
            fail("the power test's states did not change: %s" % sorted(seen))
        # Ok: the front full white at brightness 100; Back restores the automatic brightness.
        dev.ctl("key", "ok", "tap")
        white = [(255, 255, 255)] * (FRONT_W * FRONT_H)
        got = dev.wait_picture("front", white)
        if got != white:
            fail("the power test's canvas: " + first_difference(white, got, FRONT_W))
        if not wait_stored_brightness(dev, 100):
            fail("the canvas did not store brightness 100")
        dev.ctl("key", "back", "tap")
        if not wait_stored_brightness(dev, 255):
            fail("leaving the canvas did not restore brightness 255")
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Application stopped", 10, mark):
            fail("Back from Info and the menu did not end the power test")

        # The sound test: OK offers "No data" (only sub-folders) and plays nothing; BACK's file
        # named "No" plays; START plays the first of the pack's sounds.
        if not dev.open_app("Sound"):
            return
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("[Sound] Play /ext/sound/BACK/No.snd", 10, mark):
            fail("the sound named No did not play: " + dev.log()[mark:][-800:])
        if "/ext/sound/OK" in dev.log()[mark:]:
            fail("a folder of sub-folders played something")
        sound = wav_samples_raw(os.path.join(PACK, "ext", TEST_SOUND))
        end = time.monotonic() + 10
        while not holds_sound(wav_samples(os.path.join(dev.state, "audio.wav")), sound):
            if time.monotonic() > end:
                fail("audio.wav does not hold the sound named No")
                break
            time.sleep(0.2)
        dev.ctl("key", "start", "tap")
        if not dev.wait_log("[Sound] Play /ext/sound/START/", 10, mark):
            fail("START's sound did not play")
        mark = len(dev.log())
        dev.shell("input send InputKeyBack InputTypeLong")
        if not dev.wait_log("Application stopped", 10, mark):
            fail("a long Back did not end the sound test")

        # The light sensor test follows the light: level 0 in the dark, 10 in bright light.
        dev.ctl("light", "lux", "1")
        if not dev.open_app("LightSensorTest"):
            return
        for lux, name in (("1", "light_level_0"), ("50000", "light_level_10")):
            dev.ctl("light", "lux", lux)
            rows = dev.text_rows(name, "back", "Light level: " + name.split("_")[-1])
            end = time.monotonic() + 20
            while time.monotonic() < end:
                pixels = dev.pixels("back")
                if pixels and find_rows(mask_rows(pixels, BACK_W, BACK_H, lit), rows):
                    break
                time.sleep(0.1)
            else:
                fail("LightSensorTest at %s lux: no %s" % (lux, name))
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Application stopped", 10, mark):
            fail("Back did not end LightSensorTest")

    finally:
        finish(dev)


def storage(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        # The storage benchmark: every size written and read back right, the file left.
        mark = len(dev.log())
        if not dev.open_app("StorageBenchmark"):
            return
        if not dev.wait_log("App returned", 60, mark):
            fail("the storage benchmark did not end")
        log = dev.log()[mark:]
        for blocks in (1, 2, 5, 10, 50, 64, 128, 256):
            for what in ("Write", "Read"):
                if "%s %d bytes took" % (what, blocks * 512) not in log:
                    fail("the benchmark did not log its %s of %d blocks" % (what, blocks))
        for text in ("SD card is alive", "Total files: ", "Total directories: "):
            if text not in log:
                fail("the benchmark did not log " + text)
        if "Data mismatch" in log:
            fail("the benchmark read back other data")
        # A data time-out during the writes of 64 blocks (slowed down to land in them) ends that
        # write; its read still runs.
        dev.ctl("emmc", "program-time", "100000")
        mark = len(dev.log())
        if not dev.open_app("StorageBenchmark"):
            return
        if dev.wait_log("Read 25600 bytes took", 60, mark):
            dev.ctl("emmc", "fault", "data-timeout", "1")
        if dev.wait_log("Read 32768 bytes", 60, mark) or dev.wait_log("read 32768 bytes", 5, mark):
            dev.ctl("emmc", "program-time", "0")
        if not dev.wait_log("App returned", 120, mark):
            fail("the storage benchmark with a fault did not end")
        dev.ctl("emmc", "program-time", "0")
        log = dev.log()[mark:]
        # The time-out lands in the file's opening (its truncation) or in one of its writes.
        start = log.find("Read 25600 bytes took")
        stopped = [log.find(t, start) for t in ("Failed to open file", "Failed to write 64 blocks")]
        stopped = [at for at in stopped if at >= 0]
        if start < 0 or not stopped:
            fail("the data time-out did not stop the write of 64 blocks: " + log[-1500:])
        else:
            after = log[min(stopped):]
            if "Read 32768 bytes took" not in after and "Tried to read 32768 bytes" not in after:
                fail("the read of 64 blocks did not run after the failed write")
            if "Write 32768 bytes took" in after:
                fail("the write of 64 blocks went on after its failure")
        host = os.path.join(work, "benchmark.bin")
        r = subprocess.run([MKIMAGE, "get", os.path.join(dev.state, "emmc.img"),
                            "1:/benchmark.bin", host], capture_output=True)
        if r.returncode != 0 or os.path.getsize(host) != 10 * 256 * 512:
            fail("/ext/benchmark.bin is not on the card with ten writes of 256 blocks")
    finally:
        finish(dev)


def wait_stored_brightness(dev, value):
    host = os.path.join(dev.state, "..", "front_display.json")
    import json
    for _ in range(50):
        r = subprocess.run([MKIMAGE, "get", os.path.join(dev.state, "emmc.img"),
                            "1:/apps_data/front_display/config.json", host], capture_output=True)
        try:
            if r.returncode == 0 and json.load(open(host)).get("brightness") == value:
                return True
        except ValueError:
            pass
        time.sleep(0.1)
    return False


def finish(dev):
    code = dev.stop()
    if failures:
        print(dev.log()[-3000:])
    if code not in (0, -15):
        fail("the simulator ended with %s" % code)


CASES = {"displays": displays, "inputs": inputs, "players": players, "devices": devices,
         "storage": storage}


def main():
    work = tempfile.mkdtemp(prefix="debug_apps_sim_")
    try:
        CASES[CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
