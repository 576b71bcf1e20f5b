#!/usr/bin/env python3
"""The desktop and its system applications on the simulator, driven from outside with simctl and
the TCP shell, judged on the panels' images.

    test_desktop_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR GOLDEN_DIR

Cases:
  first-run   a fresh state directory (the asset pack, no marker): the power-on animations' "loop"
              frames on both panels; a Start tap writes the marker and the back-display test
              starts; the next boot shows no animation.
  switch      the fade and mask of a move to Apps, the soft-off animation once with the back
              display asleep until the switch moves on, and the message application over the TCP
              shell ("loader open NoSuchApp", "loader open message") against the GUI library's
              drawing of the text.
  power-off   a long Back on battery powers off (ship mode, exit code 92); with a dedicated
              charger the power-off is refused and the application ends without the marker.
  idle        with the virtual clock, 15 minutes without a key power the device off.
  settings    the settings menu at the Settings position: the title cards (front "SETTINGS" and
              its icon centred as a row, the back card without the navigation bar) and the
              wave after 1 s; Ok shows the list under the navigation bar, Back the title again,
              Back on the title is consumed; "loader open" with an application id opens the
              list at once; the brightness application lights the status lights white while
              it runs and turns them off when Back returns to the menu, Manual at 50 stores 50,
              62 and 52 on the lights, front and back, Auto 255 on all; About's General page
              shows grey captions and white values; the debug list is
              listed only with the backup-SRAM debug flag set, and starts its rows.

Every wait is a bounded loop of short polls of the log or the control channel.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_harness  # noqa: E402
from sim_harness import any_lit, free_port, lit_mask  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, GOLDEN = sys.argv[1:7]


def first_settings_row():
    """The name of the settings table's first row that a module provides (the rows without one
    are stand-ins, which the menu does not list)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib",
                        "firmware_applications_u5", "applications.list")
    section = None
    for line in open(path):
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[settings_apps]" and line and not line.startswith("#"):
            fields = line.split(None, 2)
            if fields[1] != "-":
                return fields[2].split('"')[1]
    return None
EXIT_SHIP_MODE = 92
FRONT_LOOP = "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim"
BACK_LOOP = "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim"
TURN_OFF = "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"
MASK = "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim"
MARKER = "1:/apps_data/power_on/done.txt"

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


# ---- The shared helpers, bound to this run's simulator and asset pack.

def anim_section_frames(asset_path, section):
    return sim_harness.anim_section_frames(PACK, asset_path, section)


class Sim(sim_harness.Sim):
    def __init__(self, state, *options):
        super().__init__(SIM, SIMCTL, state, *options)


def shell(port, line):
    """One command over the TCP shell with netcat; the session is closed after it."""
    r = subprocess.run(["timeout", "20", "nc", "-q", "2", "127.0.0.1", str(port)],
                       input=(line + "\r\n").encode(), capture_output=True)
    return r.stdout.decode(errors="replace")


def marker_present(state):
    host = os.path.join(state, "..", "marker.txt")
    r = subprocess.run([MKIMAGE, "get", os.path.join(state, "emmc.img"), MARKER, host],
                       capture_output=True)
    return r.returncode == 0


def watch_front(sim, masks, seconds, poll=0.1):
    """The masks (of `masks`) that the front panel showed within the time."""
    seen, since = set(), None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        count, pixels = sim.image("front", since)
        if pixels is not None:
            since = count
            mask = lit_mask(pixels, 72, 16)
            if mask in masks:
                seen.add(masks.index(mask))
        time.sleep(poll)
    return seen


def past_power_on(sim):
    """Waits for the shell port and the power-on application, and hands over with Start (the
    marker is written on the way): false, with the failure told, when a step does not come."""
    if not sim.wait_log("CliSocketServer] Started"):
        return fail("no shell port: " + sim.log()[-2000:]) or False
    if not sim.wait_log("Starting Power On"):
        return fail("the power-on application did not start") or False
    # The application logs its start before it takes keys: on a loaded machine a first tap can
    # come before, so Start is tapped again while no hand-over follows (at most four times).
    for _ in range(4):
        sim.ctl("key", "start", "tap")
        if sim.wait_log("Starting application 'back_display_test' with no args", 15):
            break
    else:
        return fail("no back-display test") or False
    return True


# ---- The cases.

def first_run(work):
    width, height, front = anim_section_frames(FRONT_LOOP, "loop")
    front_masks = [lit_mask(p, width, height) for p in front]
    bwidth, bheight, back = anim_section_frames(BACK_LOOP, "loop")
    back_masks = [lit_mask(p, bwidth, bheight) for p in back]
    state = os.path.join(work, "state")
    os.makedirs(state)
    sim = Sim(state, "--network=none")
    try:
        if not sim.wait_log("Starting Power On"):
            return fail("the power-on application did not start: %s %s" %
                        (sim.proc.poll(), sim.log()[-1500:]))
        seen = watch_front(sim, front_masks, 8)
        if len(seen) < 2:
            fail("the front showed %d frames of the loop section" % len(seen))
        back_seen = set()
        for _ in range(60):
            sim.ctl("back-display", "frame")
            _, pixels = sim.image("back")
            if pixels is not None:
                mask = lit_mask(pixels, 160, 80, bwidth)
                if mask in back_masks:
                    back_seen.add(back_masks.index(mask))
            if len(back_seen) >= 2:
                break
            time.sleep(0.1)
        if len(back_seen) < 2:
            fail("the back showed %d frames of its loop section" % len(back_seen))
        mark = len(sim.log())
        sim.ctl("key", "start", "tap")
        if not sim.wait_log("Starting application 'back_display_test' with no args", 30, mark):
            fail("no back-display test after the Start tap")
    finally:
        sim.ctl("power", "off")
        sim.stop()
    if not marker_present(state):
        fail("no marker after the Start tap")
    # The next boot: the back-display test again, and no animation.
    sim = Sim(state, "--network=none")
    try:
        if not sim.wait_log("Starting application 'back_display_test' with no args"):
            fail("the second boot did not hand over to the back-display test")
        if watch_front(sim, front_masks, 3):
            fail("the second boot showed the first-run animation")
    finally:
        sim.stop()


def switch(work):
    state = os.path.join(work, "state")
    os.makedirs(state)
    port = free_port()
    # A state with the marker: the power-on application ends when asked to.
    sim = Sim(state, "--network=user", "--telnet-port=%d" % port,
              "--http-port=%d" % free_port(), "--trace=" + os.path.join(work, "trace.jsonl"))
    try:
        if not past_power_on(sim):
            return
        # Settings with the message on the front, then Apps: the fade over the message, and the
        # mask over the apps menu, which hides itself once played and leaves the menu's title.
        mark = len(sim.log())
        sim.ctl("switch", "4")
        sim.wait_log("Starting application 'settings_menu' with no args", 10, mark)
        hello = open(os.path.join(GOLDEN, "message_hello_there_72x16.txt")).read().strip()
        shell(port, "loader open message")
        since = None
        for _ in range(50):
            since, pixels = sim.image("front")
            if pixels is not None and lit_mask(pixels, 72, 16) == hello:
                break
            time.sleep(0.1)
        else:
            fail("the message did not show before the move")
        mark = len(sim.log())
        # The cover is black only until the apps menu has started under it: the frames are
        # polled over one held connection of the control channel, a few milliseconds apart.
        link = sim_harness.ControlLink(state)
        sim.ctl("switch", "3")
        black, frames = False, 0
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            parts = link.request("front-display", "image", str(since)).split()
            if len(parts) >= 6:
                since, frames = int(parts[1]), frames + 1
                black |= not any(base64.b64decode(parts[5]))
            time.sleep(0.005)
        link.close()
        if not sim.wait_log("Starting application 'apps_menu' with no args", 10, mark):
            fail("no apps menu after the move to Apps")
        if not black:
            fail("no black front frame during the fade (%d frames)" % frames)
        for _ in range(50):
            _, last = sim.image("front")
            if last is not None and any(any_lit(p) for p in last):
                break
            time.sleep(0.1)
        else:
            fail("the apps menu's title did not show after the mask")

        # Off: the soft-off animation once, the back display asleep until the switch moves on.
        _, _, turn_off = anim_section_frames(TURN_OFF, "default")
        turn_off_masks = [lit_mask(p, 72, 16) for p in turn_off]
        trace_mark = os.path.getsize(os.path.join(work, "trace.jsonl"))
        mark = len(sim.log())
        before, _ = sim.image("front")
        sim.ctl("switch", "2")
        seen = watch_front(sim, turn_off_masks, 3, 0.005)
        if not sim.wait_log("Starting application 'soft_off' with no args", 10, mark):
            fail("no soft-off application at Off")
        still_a, _ = sim.image("front")
        time.sleep(1)
        still_b, _ = sim.image("front")
        if still_a != still_b:
            fail("the turn-off animation did not stop after playing once")
        # Polled from outside, a loaded host may miss its frames: then the panel's count of
        # changes shows that it played them. The animation's last frames are black, as is the
        # frame before it, so any change between the two is a lit frame; equal frames in a row
        # are one change, and a busy panel may merge two more.
        _, last = sim.image("front")
        ended_black = last is not None and not any(any_lit(p) for p in last)
        if (not any("#" in turn_off_masks[i] for i in seen) and
                (still_b - before < 2 or not ended_black)):
            fail("the front showed no lit frame of the turn-off animation (%d changes)" %
                 (still_b - before))
        trace = open(os.path.join(work, "trace.jsonl")).read()[trace_mark:]
        if '"AE"' not in trace:
            fail("the back display was not put to sleep")
        trace_mark = os.path.getsize(os.path.join(work, "trace.jsonl"))
        mark = len(sim.log())
        sim.ctl("switch", "3")
        sim.wait_log("Starting application 'apps_menu' with no args", 10, mark)
        time.sleep(0.5)
        trace = open(os.path.join(work, "trace.jsonl")).read()[trace_mark:]
        if '"AF"' not in trace:
            fail("the back display did not wake when the switch left Off")

        # The message application over the TCP shell, against the library's drawing.
        for command, logged, golden in (
                ("loader open NoSuchApp",
                 "Starting application 'message' with args 'Application \"NoSuchApp\" not found'",
                 "message_no_such_app_72x16.txt"),
                ("loader open message", "Starting application 'message' with no args",
                 "message_hello_there_72x16.txt")):
            want = open(os.path.join(GOLDEN, golden)).read().strip()
            mark = len(sim.log())
            shell(port, command)
            if not sim.wait_log(logged, 10, mark):
                fail("%s: not started: %s" % (command, sim.log()[mark:][-800:]))
                continue
            shown = False
            for _ in range(30):
                _, pixels = sim.image("front")
                if pixels is not None and lit_mask(pixels, 72, 16) == want:
                    shown = True
                    break
                time.sleep(0.1)
            if not shown:
                fail("%s: the front does not show the text as the GUI library draws it" % command)
            mark = len(sim.log())
            sim.ctl("key", "back", "tap")
            if not sim.wait_log("Starting application 'apps_menu' with no args", 10, mark):
                fail("%s: a short Back did not hand over to the switch's application" % command)
    finally:
        sim.stop()
    if "CRASH" in sim.log():
        fail("the simulator crashed")


def power_off(work):
    for charger, expect_exit in ((None, EXIT_SHIP_MODE), ("dcp", None)):
        state = os.path.join(work, "state_%s" % (charger or "battery"))
        os.makedirs(state)
        sim = Sim(state, "--network=none")
        try:
            if not sim.wait_log("Starting Power On"):
                fail("the power-on application did not start: %s %s" %
                     (sim.proc.poll(), sim.log()[-1500:]))
                continue
            if charger:
                sim.ctl("charger", "plug", charger)
            time.sleep(2)
            mark = len(sim.log())
            sim.ctl("key", "back", "press")
            time.sleep(1.5)
            sim.ctl("key", "back", "release")
            if expect_exit is not None:
                try:
                    code = sim.proc.wait(30)
                except subprocess.TimeoutExpired:
                    code = None
                if code != expect_exit:
                    fail("a long Back on battery: exit code %s, expected %d" % (code, expect_exit))
            else:
                if not sim.wait_log("App returned", 20, mark):
                    fail("on USB power the application did not end")
                if sim.proc.poll() is not None:
                    fail("on USB power the device powered off")
        finally:
            if sim.proc.poll() is None:
                sim.ctl("power", "off")
            sim.stop()
        if charger and marker_present(state):
            fail("a refused power-off wrote the marker")


def idle(work):
    state = os.path.join(work, "state")
    os.makedirs(state)
    sim = Sim(state, "--network=none", "--clock=virtual")
    try:
        code = sim.proc.wait(240)
    except subprocess.TimeoutExpired:
        code = None
    finally:
        sim.stop()
    if code != EXIT_SHIP_MODE:
        fail("15 minutes without a key: exit code %s, expected %d: %s" %
             (code, EXIT_SHIP_MODE, sim.log()[-1500:]))


# The back display's columns left of the status bar's (its right-most 12 pixels).
BACK_APP_WIDTH = 148


def lit_box(pixels, width, height, rows=None, columns=None):
    """(left, top, right, bottom) of the lit pixels, within `rows` and `columns` when given."""
    top_row, bottom_row = rows or (0, height)
    xs, ys = [], []
    for y in range(top_row, bottom_row):
        for x in range(columns or width):
            if any_lit(pixels[y * width + x]):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def back_image(sim):
    sim.ctl("back-display", "frame")
    return sim.image("back")[1]


def nav_bar_shown(sim):
    for _ in range(30):
        pixels = back_image(sim)
        if pixels is not None:
            return lit_box(pixels, 160, 80, (0, 16), BACK_APP_WIDTH) is not None
        time.sleep(0.1)
    return None


def wait_nav_bar(sim, shown, tries=30):
    for _ in range(tries):
        if nav_bar_shown(sim) == shown:
            return True
        time.sleep(0.1)
    return False


def stored_brightness(state, service):
    """The "brightness" of a display service's settings file on the card, or None."""
    host = os.path.join(state, "..", service + ".json")
    r = subprocess.run([MKIMAGE, "get", os.path.join(state, "emmc.img"),
                        "1:/apps_data/%s/config.json" % service, host], capture_output=True)
    if r.returncode != 0:
        return None
    try:
        return json.load(open(host)).get("brightness")
    except ValueError:
        return None


BRIGHTNESS_SERVICES = ("status_lights", "front_display", "back_display")


def wait_brightness(state, values):
    """Whether the three services' stored brightness becomes `values` (lights, front, back)."""
    for _ in range(40):
        if tuple(stored_brightness(state, s) for s in BRIGHTNESS_SERVICES) == values:
            return True
        time.sleep(0.1)
    return False


def settings(work):
    state = os.path.join(work, "state")
    os.makedirs(state)
    port = free_port()
    sim = Sim(state, "--network=user", "--telnet-port=%d" % port, "--http-port=%d" % free_port())
    try:
        if not past_power_on(sim):
            return
        mark = len(sim.log())
        sim.ctl("switch", "4")
        if not sim.wait_log("Starting Settings menu", 10, mark):
            return fail("no settings menu at the Settings position")

        # The title: "SETTINGS" with its icon, centred as one row on the front once its entry
        # has played (a picture taken while it is still being drawn is not the title yet); the
        # back card alone, without the navigation bar.
        box = None
        settled = False
        for _ in range(80):
            _, pixels = sim.image("front")
            box = lit_box(pixels, 72, 16) if pixels is not None else None
            if box is not None and box[2] - box[0] > 40 and abs(box[0] - (71 - box[2])) <= 2:
                settled = True
                break
            time.sleep(0.1)
        if box is None or box[2] - box[0] <= 40:
            return fail("no title on the front: %s" % (box,))
        if not settled:
            fail("the front title is not centred: columns %d..%d" % (box[0], box[2]))
        if nav_bar_shown(sim) is not False:
            fail("the navigation bar shows over the title card")
        pixels = back_image(sim)
        card = lit_box(pixels, 160, 80, None, BACK_APP_WIDTH) if pixels is not None else None
        if card is None or abs(card[0] - (BACK_APP_WIDTH - 1 - card[2])) > 3:
            fail("the back title card is missing or not centred: %s" % (card,))

        # The wave: the front changes again after the icon's entry, within the first seconds.
        since, _ = sim.image("front")
        changed = False
        for _ in range(40):
            count, pixels = sim.image("front", since)
            if pixels is not None:
                changed = True
                break
            time.sleep(0.1)
        if not changed:
            fail("the front title did not wave")

        # Ok: the list under the navigation bar; Back: the title; Back on the title: nothing.
        sim.ctl("key", "ok", "tap")
        if not wait_nav_bar(sim, True):
            fail("Ok on the title did not show the list")
        sim.ctl("key", "back", "tap")
        if not wait_nav_bar(sim, False):
            fail("Back on the list did not return to the title")
        mark = len(sim.log())
        sim.ctl("key", "back", "tap")
        if not wait_nav_bar(sim, False) or "Starting application" in sim.log()[mark:]:
            fail("Back on the title was not consumed")

        # An application id as the argument: the list at once.
        mark = len(sim.log())
        shell(port, 'loader open "Settings menu" brightness_settings')
        if not sim.wait_log("Starting Settings menu", 10, mark):
            return fail("loader open did not restart the settings menu: " + sim.log()[mark:])
        if not wait_nav_bar(sim, True):
            fail("the list did not open at once for an application id")

        # Ok on the selected row: the brightness application, status lights white.
        mark = len(sim.log())
        sim.ctl("key", "ok", "tap")
        if not sim.wait_log("Starting Brightness settings", 10, mark):
            return fail("Ok on the list did not start the brightness application")
        for _ in range(30):
            if "preset 1 color ffffff" in sim.ctl("lights"):
                break
            time.sleep(0.1)
        else:
            fail("the status lights are not white in the brightness application: " +
                 sim.ctl("lights"))
        # Mode from Auto to Manual: level 50 on all three outputs over their ranges; then Auto
        # again: 255 on all three.
        for key in ("InputKeyOk", "InputKeyDown", "InputKeyOk"):
            shell(port, "input send %s InputTypeShort" % key)
        if not wait_brightness(state, (50, 62, 52)) or "brightness 0.500" not in sim.ctl("lights"):
            fail("Manual at 50 did not give lights 50, front 62, back 52: %s %s" %
                 (sim.ctl("lights"), [stored_brightness(state, d) for d in BRIGHTNESS_SERVICES]))
        for key in ("InputKeyOk", "InputKeyUp", "InputKeyOk"):
            shell(port, "input send %s InputTypeShort" % key)
        if not wait_brightness(state, (255, 255, 255)):
            fail("Auto did not store 255 on all three: %s" %
                 [stored_brightness(state, d) for d in BRIGHTNESS_SERVICES])
        mark = len(sim.log())
        sim.ctl("key", "back", "tap")
        if not sim.wait_log("Starting application 'settings_menu' with args "
                            "'brightness_settings'", 10, mark):
            fail("Back did not return to the settings menu with the application selected")
        for _ in range(30):
            if "preset 0" in sim.ctl("lights"):
                break
            time.sleep(0.1)
        else:
            fail("the status lights stayed on after the application: " + sim.ctl("lights"))

        # About, General: grey captions and white values under the navigation bar; Back twice
        # returns to the settings menu with About selected.
        mark = len(sim.log())
        shell(port, 'loader open "Settings menu" about')
        if not sim.wait_log("Starting Settings menu", 10, mark) or not wait_nav_bar(sim, True):
            fail("the settings menu did not open for About")
        mark = len(sim.log())
        sim.ctl("key", "ok", "tap")
        if not sim.wait_log("Starting About", 10, mark):
            fail("About was not selected: " + sim.log()[mark:])
        sim.ctl("key", "ok", "tap")
        levels = set()
        for _ in range(30):
            pixels = back_image(sim)
            if pixels is not None:
                levels = {pixels[y * 160 + x] for y in range(16, 80)
                          for x in range(BACK_APP_WIDTH)}
                if any(60 < v < 200 for v in levels) and max(levels) >= 240:
                    break
            time.sleep(0.1)
        else:
            fail("the General page shows no grey captions with white values: %s" %
                 sorted(levels))
        sim.ctl("key", "back", "tap")
        mark = len(sim.log())
        sim.ctl("key", "back", "tap")
        if not sim.wait_log("Starting application 'settings_menu' with args 'about'", 10, mark):
            fail("Back twice in About did not return to the settings menu with About selected")

        # The debug list asked for while the debug flag is clear: not listed, the list opens on
        # its first row. With the flag set it is listed and opens; Ok starts its first row.
        mark = len(sim.log())
        shell(port, 'loader open "Settings menu" debug_app_list')
        if not sim.wait_log("Starting Settings menu", 10, mark) or not wait_nav_bar(sim, True):
            fail("the settings menu did not open for a hidden row")
        mark = len(sim.log())
        sim.ctl("key", "ok", "tap")
        if not sim.wait_log("Starting %s" % first_settings_row(), 10, mark):
            fail("a hidden row asked for did not select the first row")
        flags = int(sim.ctl("bkpsram", "read", "8").split()[0], 16)
        sim.ctl("bkpsram", "write", "8", "%d" % (flags | 1))
        mark = len(sim.log())
        shell(port, 'loader open "Settings menu" debug_app_list')
        if not sim.wait_log("Starting Settings menu", 10, mark) or not wait_nav_bar(sim, True):
            fail("the settings menu did not open with the debug flag set")
        mark = len(sim.log())
        sim.ctl("key", "ok", "tap")
        if not sim.wait_log("Starting Debug app list", 10, mark):
            fail("the debug list is not listed with the flag set: " + sim.log()[mark:])
        mark = len(sim.log())
        sim.ctl("key", "ok", "tap")
        if not sim.wait_log("Starting application 'Power' with no args", 10, mark):
            fail("Ok in the debug list did not start its first row: " + sim.log()[mark:])

        if "Crash" in sim.log() or sim.proc.poll() is not None:
            fail("the simulator stopped: " + sim.log()[-1500:])
    finally:
        sim.stop()


def main():
    work = tempfile.mkdtemp(prefix="vesk_desktop_")
    try:
        {"first-run": first_run, "switch": switch, "power-off": power_off,
         "idle": idle, "settings": settings}[CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
