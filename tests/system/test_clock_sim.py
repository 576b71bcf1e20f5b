#!/usr/bin/env python3
"""The clock, the apps menu and the time settings on the simulator, driven from outside with
simctl and the TCP shell, judged on both panels' pictures against the asset pack's images and
animations and the texts as the GUI library alone renders them (clock_text_reference, given the
texts of the board's calendar while the test runs), and on the settings files read back over the
shell.

    test_clock_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR TEXT_REFERENCE

Every case starts from a fresh card (the asset pack and the power-on marker) on the board's own
clock, which starts on 2026-01-01 in the zone "Universal". Cases:
  apps  the apps position: the "APPS" title (ten quick Backs on it leave the GUI running), the
        list with "Clock"; choosing it stores "active_application" and starts the clock: the
        small clock view at the left with the calendar's time and the start menu at the right;
        Ok: the face centred and the back's mirror holding it at twice its size; Setup: "Show
        seconds" on writes the file at once and the face shows the seconds; Back twice returns to
        the list and clears the memory; with the memory set the apps position opens the face at
        once ("-s"); a remembered "nosuch" shows the menu.
  time  the time settings in January and in July: the zone list's offsets follow daylight saving
        time, "Berlin" (the zone table names zones by their city) chosen is stored in the time
        service's settings and the menu row ends "CET>" in January and "CEST>" in July; "12h" is
        stored without leaving the page; the clock then shows Berlin's summer time.

Every wait is a bounded loop of short polls of the log, the control channel or the shell.
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_harness  # noqa: E402
from sim_harness import find_rows, free_port, mask_rows  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, REFERENCE = sys.argv[1:7]
START_MENU = "/ext/apps_assets/shared/animations/start_menu_31x16.anim"
APPS_SETTINGS = "/ext/apps_data/apps_menu/settings.json"
CLOCK_SETTINGS = "/ext/apps_data/clock/settings.json"
SNTP_SETTINGS = "/ext/apps_data/sntp/settings.json"

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def bright(value):
    return (max(value) if isinstance(value, tuple) else value) >= 128


class Device(sim_harness.Sim):
    """A booted simulator on a fresh card, with its shell port."""

    def __init__(self, work):
        self.work = work
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        os.makedirs(os.path.join(ext, "apps_data", "power_on"))
        open(os.path.join(ext, "apps_data", "power_on", "done.txt"), "w").write("1")
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.port = free_port()
        self.http_port = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--http-port=%d" % self.http_port,
                         "--telnet-port=%d" % self.port)

    def boot(self):
        if not self.wait_log("Starting application 'back_display_test'"):
            fail("no boot: " + self.log()[-1500:])
            return False
        self.ctl("back-display", "frame-rate", "30")
        return True

    def shell(self, line, tail=""):
        """One command over the TCP shell (and what it reads, ended by Ctrl-C, when `tail`)."""
        text = line + "\r\n" + (tail + "\x03\r\n" if tail else "")
        r = subprocess.run(["timeout", "20", "nc", "-q", "2", "127.0.0.1", str(self.port)],
                           input=text.encode(), capture_output=True)
        return r.stdout.decode(errors="replace")

    def press(self, *verb):
        """A key (or the encoder), then a bounded wait until a panel shows its effect."""
        before = (self.rows("front"), self.rows("back"))
        self.ctl(*verb)
        end = time.monotonic() + 20
        while time.monotonic() < end:
            if (self.rows("front"), self.rows("back")) != before:
                return True
            time.sleep(0.05)
        return fail("no change on the panels after %s" % " ".join(verb))

    def rows(self, panel, test=bright):
        _, pixels = self.image(panel)
        if pixels is None:
            return None
        width = 72 if panel == "front" else 160
        return mask_rows(pixels, width, len(pixels) // width, test)

    def wait_rows(self, panel, pattern, area=None, test=bright, seconds=30):
        """Polls the panel until the pattern shows; where it stands, or None."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            rows = self.rows(panel, test)
            if rows is not None:
                at = find_rows(rows, pattern, area)
                if at is not None:
                    return at
            time.sleep(0.2)
        return None

    def calendar(self):
        """The board calendar's date-time (UTC, the zone "Universal" of a fresh card)."""
        stamp = float(self.ctl("rtc", "status").split("timestamp")[1].split()[0])
        return datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc)

    def wait_file(self, path, text, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.shell("storage read " + path).replace("\t", " "):
                return True
            time.sleep(0.3)
        return False


def texts(*requests):
    """name -> rows, for (name, font, text) triples, from the reference renderer."""
    out = tempfile.mktemp(suffix=".txt")
    args = [REFERENCE, out]
    for request in requests:
        args += list(request)
    subprocess.run(args, check=True)
    found = sim_harness.read_texts(out)
    os.unlink(out)
    return found


def doubled(pattern):
    return [row.replace("#", "##").replace(".", "..") for row in pattern for _ in (0, 1)]


def dark(value):
    return not bright(value)


def wait_time_text(dev, panel, seconds_shown, area, scale=1, columns=None, seconds=30,
                   offset_hours=0):
    """Polls until the calendar's time in the zone (this second or the next, with or without
    seconds) shows in the font of the clock's time; where it stands and its size, or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = dev.calendar() + datetime.timedelta(hours=offset_hours)
        shown = [now + datetime.timedelta(seconds=s) for s in (0, 1)]
        fmt = "%H:%M:%S" if seconds_shown else "%H:%M"
        found = texts(*[("t%d" % i, "bold_7px", t.strftime(fmt)) for i, t in enumerate(shown)])
        rows = dev.rows(panel)
        for pattern in found.values():
            pattern = doubled(pattern) if scale == 2 else pattern
            pattern = [row[:columns] for row in pattern] if columns else pattern
            at = rows and find_rows(rows, pattern, area)
            if at:
                return at, (len(pattern[0]), len(pattern))
        time.sleep(0.2)
    return None


def apps(dev):
    title = texts(("apps", "ark_regular_20", "APPS"), ("clock", "ark_regular_10", "Clock"))
    dev.ctl("switch", "3")
    if not dev.wait_log("Starting AppsMenu"):
        return fail("the apps position did not start the apps menu")
    if dev.wait_rows("back", title["apps"]) is None:
        fail("the back title card does not show \"APPS\"")

    # Ten Backs within 50 ms on the title: the GUI never waits on the menu's queue, so the
    # next Ok still opens the list.
    dev.ctl("key", "back", "taps", "10", "5")
    dev.ctl("key", "ok", "tap")
    # The focused item is drawn inverted.
    if dev.wait_rows("back", title["clock"], test=dark) is None:
        fail("Ok on the title: the back list does not show \"Clock\"")

    mark = len(dev.log())
    dev.ctl("key", "ok", "tap")
    if not dev.wait_log("Starting application 'clock' with no args", start=mark):
        return fail("choosing Clock did not start the clock without arguments")
    if not dev.wait_file(APPS_SETTINGS, '"active_application": "clock"'):
        fail("the apps menu did not store \"clock\": " + dev.shell("storage read " + APPS_SETTINGS))

    # The start screen: the small clock at the left (its end fades under the menu), the start
    # menu's first option at the right.
    if wait_time_text(dev, "front", False, (0, 0, 41, 16), columns=16) is None:
        fail("the start screen does not show the calendar's time at the left")
    _, _, frames = sim_harness.anim_section_frames(PACK, START_MENU, "item-0")
    items = [mask_rows(f, 31, 16, sim_harness.any_lit) for f in frames]
    end, shown = time.monotonic() + 30, False
    while not shown and time.monotonic() < end:
        rows = dev.rows("front", sim_harness.any_lit)
        shown = rows is not None and [r[41:] for r in rows] in items
        time.sleep(0.05)
    if not shown:
        fail("the start screen does not show the start menu at the right")

    # The face: centred, mirrored on the back at twice its size.
    dev.press("key", "ok", "tap")
    found = wait_time_text(dev, "front", False, (20, 0, 72, 16))
    if found is None:
        fail("Start: the face does not show the calendar's time")
    else:
        (x, _), (width, _) = found
        # The view (calendar, gap and time) is centred: the time's right edge as far from the
        # panel's right as the calendar's left edge is from its left.
        if abs((72 - (x + width)) - (x - 13 - 3)) > 2:
            fail("the face is not centred: time at %d, %d wide" % (x, width))
    if wait_time_text(dev, "back", False, None, scale=2) is None:
        fail("the back's mirror does not hold the face at twice its size")

    # Set-up: "Show seconds" on is written at once; the face then shows the seconds.
    for verb in (("key", "back", "tap"), ("encoder", "1"), ("key", "ok", "tap"),
                 ("encoder", "1"), ("key", "ok", "tap"), ("encoder", "1")):
        dev.press(*verb)
    if not dev.wait_file(CLOCK_SETTINGS, '"show_seconds": true'):
        fail("\"Show seconds\" on was not written: " + dev.shell("storage read " + CLOCK_SETTINGS))
    for verb in (("key", "ok", "tap"), ("key", "back", "tap"), ("encoder", "-1"),
                 ("key", "ok", "tap")):
        dev.press(*verb)
    if wait_time_text(dev, "front", True, None) is None:
        fail("with \"Show seconds\" the face does not show HH:MM:SS")

    # Back twice: the apps menu's list, the memory cleared.
    mark = len(dev.log())
    dev.press("key", "back", "tap")
    dev.ctl("key", "back", "tap")
    if not dev.wait_log("Starting application 'apps_menu' with args 'clock'", start=mark):
        fail("Back twice from the face did not return to the apps menu")
    if dev.wait_rows("back", title["clock"], test=dark) is None:
        fail("the apps menu did not come back on its list")
    if not dev.wait_file(APPS_SETTINGS, '"active_application": ""'):
        fail("the return did not clear the memory")

    # Remembered: the apps position opens the face at once. (The file is read only after the
    # menu saved it: a save meets a reader's open handle as a failure.)
    mark = len(dev.log())
    dev.ctl("key", "ok", "tap")
    dev.wait_log("Starting application 'clock' with no args", seconds=30, start=mark)
    mark = len(dev.log())
    dev.ctl("switch", "2")
    dev.wait_log("Starting application 'soft_off'", seconds=30, start=mark)
    dev.ctl("switch", "3")
    if not dev.wait_log("Starting application 'clock' with args '-s'", start=mark):
        fail("the remembered clock was not started with \"-s\"")
    if wait_time_text(dev, "front", True, None) is None:
        fail("\"-s\" did not open the face")

    # A remembered value that is no entry shows the menu and is forgotten.
    dev.shell("storage remove " + APPS_SETTINGS)
    dev.shell("storage write " + APPS_SETTINGS,
              '{"version":1,"values":{"active_application":"nosuch"}}')
    mark = len(dev.log())
    dev.ctl("switch", "2")
    dev.wait_log("Starting application 'soft_off'", seconds=30, start=mark)
    dev.ctl("switch", "3")
    if not dev.wait_log("Not an entry of the menu: \"nosuch\"", start=mark):
        fail("\"nosuch\" was not refused: " + dev.log()[mark:][-1500:])
    if dev.wait_rows("back", title["apps"]) is None:
        fail("with \"nosuch\" remembered the apps menu's title did not show")
    if not dev.wait_file(APPS_SETTINGS, '"active_application": ""'):
        fail("\"nosuch\" was not forgotten")


def zone_list(dev):
    """The zone list for the calendar's date from the HTTP API (the device's own list): names
    and offsets in order."""
    url = "http://127.0.0.1:%d/api/time/tzlist" % dev.http_port
    with urllib.request.urlopen(url, timeout=10) as reply:
        entries = json.loads(reply.read().decode())["list"]
    return [(e["name"], e["offset"]) for e in entries]


def choose_berlin(dev, month, offset, abbreviation, rows):
    """From the menu: the zone list, focused on the stored zone, moved to Berlin and chosen;
    the stored settings and the menu's row afterwards."""
    zones = zone_list(dev)
    names = [name for name, _ in zones]
    berlin = names.index("Berlin")
    if zones[berlin][1] != offset:
        fail("%s: Berlin's offset in the list is %s, not %s" % (month, zones[berlin][1], offset))
    stored = dev.shell("storage read " + SNTP_SETTINGS).replace("\t", " ")
    current = names.index("Berlin") if "Berlin" in stored else names.index("Universal")
    dev.press("key", "ok", "tap")
    step = 1 if berlin > current else -1
    for _ in range(abs(berlin - current)):
        dev.press("encoder", str(step))
    mark = len(dev.log())
    dev.ctl("key", "ok", "tap")
    if not dev.wait_log("Selected: Berlin", seconds=30, start=mark):
        fail("%s: the list's entry %d (%s from the stored zone) is not Berlin: %s" %
             (month, berlin, berlin - current, dev.log()[mark:][-800:]))
    # The zone row is focused, drawn inverted. (The file is read only once the menu is back:
    # a save meets a reader's open handle as a failure.)
    if dev.wait_rows("back", rows[abbreviation], test=dark) is None:
        fail("%s: the menu's zone row does not end \"%s\"" % (month, abbreviation))
    if not dev.wait_file(SNTP_SETTINGS, '"timezone": "Berlin"'):
        fail("%s: Berlin was not stored: %s" % (month, dev.shell("storage read " + SNTP_SETTINGS)))
    return zones


def time_settings(dev):
    rows = texts(("CET>", "ark_regular_10", "CET>"), ("CEST>", "ark_regular_10", "CEST>"),
                 ("CE", "ark_regular_10", "CE"))
    # The back row is wider than the panel in this font and ends clipped in its value's third
    # letter: "CE" and the start of "T" or "S" tell the two apart.
    shown = len(rows["CE"][0]) + 4
    rows = {name: [row[:shown] for row in rows[name]] for name in ("CET>", "CEST>")}
    dev.shell('loader open "Time settings"')
    if not dev.wait_log("Starting Time settings", seconds=10):
        return fail("the time settings did not start")
    january = choose_berlin(dev, "January", "+01:00", "CET>", rows)
    # Half a year on: daylight saving time in Berlin.
    dev.ctl("rtc", "jump", str(182 * 86400))
    dev.press("key", "back", "tap")
    dev.shell('loader open "Time settings"')
    if dev.calendar().month != 7:
        fail("the calendar did not reach July: %s" % dev.calendar())
    july = choose_berlin(dev, "July", "+02:00", "CEST>", rows)
    if [name for name, _ in january] == [name for name, _ in july]:
        fail("the zone list's order is the same in January and in July")

    # The format: "12h" is stored while the page stays.
    dev.press("encoder", "1")
    dev.press("key", "ok", "tap")
    dev.press("key", "ok", "tap")
    mark = len(dev.log())
    dev.press("encoder", "1")
    # The service synchronises at once with the settings it took.
    dev.wait_log("[SntpTimeUpdate] Starting thread", seconds=30, start=mark)
    if not dev.wait_file(SNTP_SETTINGS, '"time_format": 1'):
        fail("\"12h\" was not stored: " + dev.shell("storage read " + SNTP_SETTINGS))

    # The clock shows the local time of the stored zone: Berlin's summer time, two hours on.
    dev.shell("loader open Clock -s")
    if wait_time_text(dev, "front", False, None, offset_hours=2) is None:
        fail("the clock does not show Berlin's summer time")


def main():
    work = tempfile.mkdtemp(prefix="clock_sim_")
    dev = Device(work)
    try:
        if dev.boot():
            {"apps": apps, "time": time_settings}[CASE](dev)
    finally:
        code = dev.stop()
        if failures:
            print(dev.log()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    if code not in (0, -15, None) and not failures:
        fail("the simulator ended with %s" % code)
    print("%s: %d failure(s)" % (CASE, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
