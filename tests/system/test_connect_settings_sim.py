#!/usr/bin/env python3
"""The Bluetooth and account settings on the simulator, driven from outside with simctl, the TCP
shell and the local API, judged on the back panel's pictures against the texts as the GUI
library alone renders them (clock_text_reference), on the co-processor model's Bluetooth and
status lights, and on the log.

    test_connect_settings_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR TEXT_REFERENCE

Every case starts from a fresh card (the asset pack and the power-on marker). Cases:
  ble        unpaired: opening switches Bluetooth on, shows "Pairing mode..." and the device name
             in grey, blinks the lights blue at 100; a rename through the local API shows the new
             name; Back switches Bluetooth and the lights off and returns to the menu. The
             model's phone connects and pairs: "Connected" for 3 s of board time, then the menu,
             Bluetooth still on. Paired: "Forget device", its dialog's Cancel returns to it;
             Forget drops the pairing, switches Bluetooth off and returns to the menu.
  ble-limit  on the virtual clock, opened with the keys: a central connecting and leaving again
             (two status reports) does not end the pairing limit; after 300 s of board time the
             menu returns and Bluetooth is off.

Every wait is a bounded loop of short polls of the log, the control channel or the shell.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_harness  # noqa: E402
from sim_harness import find_rows, free_port, mask_rows  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, REFERENCE = sys.argv[1:7]
BACK_APP_WIDTH = 148
MENU_RETURN = "Starting application 'settings_menu' with args '%s'"

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)
    return False


def white(value):
    return value >= 128


def dark(value):
    """Text drawn dark on the focused row's light bar."""
    return value < 128


def name_grey(value):
    """The device name's grey (0x444444) where the glyph covers half a pixel or more."""
    return 30 <= value < 100


class Device(sim_harness.Sim):
    """A booted simulator on a fresh card, with its shell and HTTP ports."""

    def __init__(self, work, *options):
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
        if "--network=user" in options:
            options += ("--http-port=%d" % self.http_port, "--telnet-port=%d" % self.port)
        super().__init__(SIM, SIMCTL, state, *options)

    def boot(self):
        if not self.wait_log("Starting application 'back_display_test'"):
            return fail("no boot: " + self.log()[-1500:])
        return True

    def shell(self, line):
        r = subprocess.run(["timeout", "20", "nc", "-q", "2", "127.0.0.1", str(self.port)],
                           input=(line + "\r\n").encode(), capture_output=True)
        return r.stdout.decode(errors="replace")

    def back_rows(self, test):
        self.ctl("back-display", "frame")
        _, pixels = self.image("back")
        if pixels is None:
            return None
        return [row[:BACK_APP_WIDTH] for row in mask_rows(pixels, 160, 80, test)]

    def wait_back(self, pattern, test=white, seconds=30):
        """Polls the back panel until the pattern shows; where it stands, or None."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            rows = self.back_rows(test)
            if rows is not None:
                at = find_rows(rows, pattern)
                if at is not None:
                    return at
            time.sleep(0.2)
        rows = self.back_rows(test)
        print("the back panel:\n" + "\n".join(rows or []))
        return None

    def wait_ctl(self, verb, text, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.ctl(*verb.split()):
                return True
            time.sleep(0.1)
        return False

    def open_app(self, name, title):
        mark = len(self.log())
        self.shell('loader open "%s"' % name)
        return self.wait_log("Starting " + title, 20, mark) or fail("%s did not start" % name)

    def key(self, name):
        self.ctl("key", name, "tap")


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


def tick_of(log, text, start=0):
    """The tick count of the first log line holding the text after `start`, or None."""
    at = log.find(text, start)
    if at < 0:
        return None
    line = log[log.rfind("\n", 0, at) + 1:at]
    m = re.match(r"\s*(\d+) ", line)
    return int(m.group(1)) if m else None


def ble(dev):
    rows = texts(("pairing", "ark_regular_10", "Pairing mode..."),
                 ("name", "ark_regular_10", "VORN Bar"),
                 ("renamed", "ark_regular_10", "Desk Seven"),
                 ("connected", "ark_regular_10", "Connected"),
                 ("forget", "ark_regular_10", "Forget device"),
                 ("question", "ark_regular_10", "Forget device?"))

    # Unpaired: pairing mode, Bluetooth on, the name in grey, the lights blinking blue at 100.
    if not dev.open_app("Ble settings", "Ble settings"):
        return
    if not dev.wait_ctl("ble status", "state Advertising"):
        fail("opening did not switch Bluetooth on: " + dev.ctl("ble", "status"))
    if dev.wait_back(rows["pairing"]) is None:
        fail("no \"Pairing mode...\" on the back")
    if dev.wait_back(rows["name"], name_grey) is None:
        fail("the device name is not shown in grey")
    if not dev.wait_ctl("lights", "preset 4 color 0000ff alpha 255 brightness 1.000"):
        fail("the lights do not blink blue at 100: " + dev.ctl("lights"))

    # A rename while shown.
    r = subprocess.run(["curl", "-s", "--max-time", "20", "-X", "POST", "-d",
                        json.dumps({"name": "Desk Seven"}),
                        "http://127.0.0.1:%d/api/name" % dev.http_port],
                       capture_output=True, text=True)
    if "OK" not in r.stdout:
        fail("the rename was refused: " + r.stdout + r.stderr)
    elif dev.wait_back(rows["renamed"], name_grey) is None:
        fail("the new name is not shown")

    # Back: Bluetooth and the lights off, the menu with this application selected.
    mark = len(dev.log())
    dev.key("back")
    if not dev.wait_log(MENU_RETURN % "ble_settings", 20, mark):
        fail("Back did not return to the settings menu")
    if not dev.wait_ctl("ble status", "state Ready"):
        fail("Back did not switch Bluetooth off: " + dev.ctl("ble", "status"))
    if not dev.wait_ctl("lights", "preset 0"):
        fail("the lights stayed on: " + dev.ctl("lights"))

    # The phone pairs: "Connected" for 3 s of board time, then the menu; Bluetooth stays on.
    if not dev.open_app("Ble settings", "Ble settings"):
        return
    if not dev.wait_ctl("ble status", "state Advertising"):
        return fail("the second opening did not switch Bluetooth on")
    mark = len(dev.log())
    dev.ctl("ble", "central", "connect")
    dev.ctl("ble", "central", "pair")
    if dev.wait_back(rows["connected"]) is None:
        fail("no \"Connected\" after the pairing")
    if not dev.wait_log(MENU_RETURN % "ble_settings", 20, mark):
        fail("\"Connected\" did not return to the menu")
    log = dev.log()
    paired_at = tick_of(log, "Status Connected, Paired", mark)
    back_at = tick_of(log, MENU_RETURN % "ble_settings", mark)
    if paired_at is None or back_at is None or back_at - paired_at < 3000:
        fail("\"Connected\" was not shown for 3 s: %s -> %s" % (paired_at, back_at))
    if "pairing Paired" not in dev.ctl("ble", "status") or "state Ready" in dev.ctl("ble", "status"):
        fail("Bluetooth did not stay on and paired: " + dev.ctl("ble", "status"))

    # Paired: "Forget device"; its dialog's Cancel returns to it, Forget drops the pairing.
    if not dev.open_app("Ble settings", "Ble settings"):
        return
    if dev.wait_back(rows["forget"], dark) is None:
        return fail("no \"Forget device\" on a paired device")
    dev.key("ok")
    if dev.wait_back(rows["question"]) is None:
        return fail("Ok did not ask \"Forget device?\"")
    dev.ctl("encoder", "1")  # Up: to "Cancel"
    dev.key("ok")
    end = time.monotonic() + 20
    while time.monotonic() < end:
        shown, focused = dev.back_rows(white), dev.back_rows(dark)
        if shown and focused and find_rows(focused, rows["forget"]) and \
                not find_rows(shown, rows["question"]):
            break
        time.sleep(0.2)
    else:
        fail("Cancel did not return to \"Forget device\"")
    if "pairing Paired" not in dev.ctl("ble", "status"):
        fail("Cancel dropped the pairing")
    dev.key("ok")
    if dev.wait_back(rows["question"]) is None:
        return fail("Ok did not ask again")
    mark = len(dev.log())
    dev.key("ok")  # "Forget", focused at first
    if not dev.wait_log(MENU_RETURN % "ble_settings", 20, mark):
        fail("Forget did not return to the menu")
    if not dev.wait_ctl("ble status", "state Ready pairing NotPaired"):
        fail("Forget did not drop the pairing and switch off: " + dev.ctl("ble", "status"))


def ble_limit(dev):
    # The settings position, the list, its first row: the Bluetooth settings.
    mark = len(dev.log())
    dev.ctl("switch", "4")
    if not dev.wait_log("Starting Settings menu", 60, mark):
        return fail("no settings menu")
    for _ in range(4):
        dev.key("ok")
        if dev.wait_log("Starting Ble settings", 15, mark):
            break
    else:
        return fail("the Bluetooth settings did not start from the list")
    if not dev.wait_ctl("ble status", "state Advertising", 60):
        return fail("no pairing mode")
    start = tick_of(dev.log(), "Starting Ble settings", mark)
    # Two status reports while pairing: a central comes and goes.
    dev.ctl("ble", "central", "connect")
    dev.ctl("ble", "central", "disconnect")
    if not dev.wait_log("Status Advertising, NotPaired", 60, mark):
        fail("the model's reports did not arrive")
    if not dev.wait_log(MENU_RETURN % "ble_settings", 200, mark):
        return fail("pairing mode did not end at its limit")
    back_at = tick_of(dev.log(), MENU_RETURN % "ble_settings", mark)
    if start is None or back_at is None or back_at - start < 300000:
        fail("pairing mode ended early: %s -> %s" % (start, back_at))
    if not dev.wait_ctl("ble status", "state Ready", 60):
        fail("Bluetooth stayed on after the limit: " + dev.ctl("ble", "status"))


def main():
    work = tempfile.mkdtemp(prefix="connect_settings_")
    options = {
        "ble": ["--network=user"],
        "ble-limit": ["--network=none", "--clock=virtual"],
    }[CASE]
    dev = Device(work, *options)
    try:
        if dev.boot():
            {"ble": ble, "ble-limit": ble_limit}[CASE](dev)
        if "Crash" in dev.log() or dev.proc.poll() is not None:
            fail("the simulator stopped: " + dev.log()[-1500:])
    finally:
        code = dev.stop()
        if failures:
            print(dev.log()[-4000:])
        shutil.rmtree(work, ignore_errors=True)
    if code not in (0, -15, None) and not failures:
        fail("the simulator ended with %s" % code)
    print("%s: %d failure(s)" % (CASE, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
