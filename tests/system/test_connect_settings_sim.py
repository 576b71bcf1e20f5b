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
  account    a mosquitto of the test on a loopback port (the Custom profile's plain URL over the
             Wi-Fi link) and the cloud stand-in as the account service: "Get pairing code" shows
             the PIN and its countdown; at zero a new PIN is asked for; without an answer the
             spinner, then "Cannot connect"; the link token shows "u...@example.com"; Unlink
             opens on "Cancel", confirming unlinks (the broker sees the device come back under a
             new client id) and returns to the menu; the broker stopped: "Connecting..."; Wi-Fi
             gone: the Wi-Fi-missing screen. The PIN is never in the log.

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
started = time.monotonic()


def step(text):
    """A line of the run's progress, with the host's seconds since the start (for reading a
    failed run's output, never for a decision)."""
    print("%6.1f s  %s" % (time.monotonic() - started, text), flush=True)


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


class Device(sim_harness.LinkedSim):
    """A booted simulator on a fresh card, with its shell and HTTP ports; its control requests
    share one connection, so that a screen shown for a few seconds is seen on a loaded host."""

    def __init__(self, work, *options, files=()):
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        for path, content in (("apps_data/power_on/done.txt", "1"),) + tuple(files):
            os.makedirs(os.path.dirname(os.path.join(ext, path)), exist_ok=True)
            open(os.path.join(ext, path), "w").write(content)
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.port = free_port()
        self.http_port = free_port()
        if "--network=none" not in options:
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

    def wait_front(self, pattern, seconds=30):
        """Polls the front panel until the pattern shows in its bright pixels; where, or None."""
        end = time.monotonic() + seconds
        while True:
            _, pixels = self.image("front")
            if pixels is not None:
                at = find_rows(mask_rows(pixels, 72, 16, lambda v: max(v) >= 128), pattern)
                if at is not None:
                    return at
            if time.monotonic() >= end:
                return None
            time.sleep(0.2)

    def wait_ctl(self, verb, text, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.ctl(*verb.split()):
                return True
            time.sleep(0.1)
        return False

    def ctl_ok(self, *args):
        """Whether the simulator carried the request out."""
        r = subprocess.run([self.simctl, "--wait", "30", self.state] + list(args),
                           capture_output=True, text=True, timeout=60)
        return r.returncode == 0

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
                 ("question", "ark_regular_10", "Forget device?"),
                 ("front_pairing", "tiny5_8", "Pairing"),
                 ("front_connected", "tiny5_8", "Connected"))

    # Unpaired: pairing mode, Bluetooth on, the name in grey, the lights blinking blue at 100.
    if not dev.open_app("Ble settings", "Ble settings"):
        return
    if not dev.wait_ctl("ble status", "state Advertising"):
        fail("opening did not switch Bluetooth on: " + dev.ctl("ble", "status"))
    if dev.wait_back(rows["pairing"]) is None:
        fail("no \"Pairing mode...\" on the back")
    if dev.wait_front(rows["front_pairing"]) is None:
        fail("no \"Pairing mode...\" on the front")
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
    # Shown for 3 s only: both panels in one loop of polls.
    seen = {"back": False, "front": False}
    end = time.monotonic() + 30
    while time.monotonic() < end and not all(seen.values()):
        seen["back"] = seen["back"] or find_rows(dev.back_rows(white) or [""],
                                                 rows["connected"]) is not None
        seen["front"] = seen["front"] or dev.wait_front(rows["front_connected"], 0) is not None
        time.sleep(0.05)
    if not seen["back"]:
        fail("no \"Connected\" after the pairing")
    if not seen["front"]:
        fail("no \"Connected\" on the front")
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
    # The settings position, the list, its first row: the Bluetooth settings. Board time runs
    # ahead of the test here: when the central's two reports come too late for pairing mode (a
    # loaded host), the limit has passed without them and the try is made again.
    mark = len(dev.log())
    dev.ctl("switch", "4")
    if not dev.wait_log("Starting Settings menu", 60, mark):
        return fail("no settings menu")
    for attempt in range(4):
        mark = len(dev.log()) if attempt else mark
        for _ in range(4):
            dev.key("ok")
            if dev.wait_log("Starting Ble settings", 15, mark):
                break
        else:
            return fail("the Bluetooth settings did not start from the list")
        start = tick_of(dev.log(), "Starting Ble settings", mark)
        # Two status reports while pairing: a central comes and goes (the model refuses the
        # central until the device advertises, and again once the limit has passed).
        reported = False
        for _ in range(100):
            if dev.ctl_ok("ble", "central", "connect"):
                reported = dev.ctl_ok("ble", "central", "disconnect")
                break
            if MENU_RETURN % "ble_settings" in dev.log()[mark:]:
                break
            time.sleep(0.05)
        if not dev.wait_log(MENU_RETURN % "ble_settings", 200, mark):
            return fail("pairing mode did not end at its limit")
        if reported:
            break
        step("the central came after pairing mode: again")
    else:
        return fail("the central never came within pairing mode")
    if not dev.wait_log("Status Advertising, NotPaired", 10, mark):
        fail("the model's reports did not arrive")
    back_at = tick_of(dev.log(), MENU_RETURN % "ble_settings", mark)
    if start is None or back_at is None or back_at - start < 300000:
        fail("pairing mode ended early: %s -> %s" % (start, back_at))
    if not dev.wait_ctl("ble status", "state Ready", 60):
        fail("Bluetooth stayed on after the limit: " + dev.ctl("ble", "status"))


class Peer:
    """A process of the test (the broker, the cloud stand-in) with its output in a file."""

    def __init__(self, args, path):
        self.path = path
        self.out = open(path, "w+b")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=self.out,
                                     stderr=subprocess.STDOUT)

    def output(self):
        self.out.flush()
        with open(self.path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_output(self, text, count=1, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.output().count(text) >= count:
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        return self.output().count(text) >= count

    def order(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


PIN = "K7Q2"
EMAIL = "user@example.com"
PIN_TTL = 8
BROKER_PORT = free_port()
CLOUD_STANDIN = os.path.join(os.path.dirname(SIMCTL), "cloud_standin")
ACCOUNT_FILES = (
    ("apps_data/wifi/settings.json",
     '{"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":"labpass-7f3e",'
     '"security":"wpa2"},"ip_config":{"management":"DHCP","type":"v4"}}}'),
    ("apps_data/mqtt/settings.json",
     '{"version":1,"values":{"profile":"custom","custom_url":"mqtt://192.168.77.2:%d"}}'
     % BROKER_PORT),
    # A plain URL reads the bundle but uses none of it.
    ("apps_assets/ca/cacert.pem", "# no CA: the test's broker is plain\n"),
)


def start_broker(work):
    conf = os.path.join(work, "mosquitto.conf")
    open(conf, "w").write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                          "log_dest stdout\nlog_type all\n" % BROKER_PORT)
    return Peer(["stdbuf", "-oL", "mosquitto", "-c", conf], os.path.join(work, "broker.out"))


def start_cloud(work, name):
    cloud = Peer([CLOUD_STANDIN, "--port", str(BROKER_PORT), "--pin", PIN, "--ttl", str(PIN_TTL),
                  "--email", EMAIL], os.path.join(work, name))
    if not cloud.wait_output("ready"):
        fail("the cloud stand-in did not start: " + cloud.output())
    return cloud


def account(dev, work, peers):
    rows = texts(("pin", "gx_7x10", PIN),
                 ("minutes", "ark_regular_10", "00:0"),
                 ("get", "ark_regular_10", "Get pairing code"),
                 ("connecting", "ark_regular_10", "Connecting..."),
                 ("cannot", "ark_regular_10", "Cannot connect"),
                 ("email", "ark_regular_10", "u...@example.com"),
                 ("unlink", "ark_regular_10", "Unlink account"),
                 ("cancel", "ark_regular_10", "Cancel"),
                 ("wifi", "ark_regular_10", "Connect to"))
    if not dev.wait_log("[Mqtt] MQTT Connected", 60):
        return fail("the device did not reach the broker")
    # The board's calendar on the host's, which the cloud's expiry times count on.
    stamp = float(dev.ctl("rtc", "status").split("timestamp")[1].split()[0])
    dev.ctl("rtc", "jump", "%+d" % int(time.time() - stamp))
    cloud = peers["cloud"]

    # "Get pairing code": the PIN and its countdown.
    step('"Get pairing code": the PIN and its countdown.')
    if not dev.open_app("Account settings", "Account settings"):
        return
    if dev.wait_back(rows["get"], dark) is None:
        return fail("no \"Get pairing code\" while connected and not linked")
    dev.key("ok")
    if not cloud.wait_output("/link/request"):
        return fail("no PIN request reached the account service: " + cloud.output())
    if dev.wait_back(rows["pin"]) is None:
        return fail("the PIN is not shown")
    if dev.wait_front(rows["pin"]) is None:
        fail("the PIN is not shown on the front")
    if dev.wait_back(rows["minutes"]) is None:
        fail("no countdown beside the PIN")
    # At zero a fresh PIN is asked for.
    step('At zero a fresh PIN is asked for.')
    if not cloud.wait_output("/link/request", 2, PIN_TTL + 15):
        fail("the countdown at zero did not ask for a new PIN")
    elif dev.wait_back(rows["pin"]) is None:
        fail("the new PIN is not shown")

    # No answer within 3 s: the spinner while waiting, then "Cannot connect".
    step('No answer within 3 s: the spinner while waiting, then "Cannot connect".')
    cloud.order("quit")
    cloud.proc.wait(20)
    dev.key("ok")
    end = time.monotonic() + 10
    while time.monotonic() < end:
        shown = dev.back_rows(white)
        if shown and not find_rows(shown, rows["pin"]):
            break
        time.sleep(0.1)
    else:
        fail("the PIN stayed while a new one was asked for")
    if dev.wait_back(rows["cannot"]) is None:
        return fail("no \"Cannot connect\" without an answer")
    mark = len(dev.log())
    dev.key("back")
    if not dev.wait_log(MENU_RETURN % "account_settings", 20, mark):
        fail("Back on the error did not return to the menu")

    # The link: the PIN entered, the token, the linked info with the shortened e-mail.
    step('The link: the PIN entered, the token, the linked info with the shortened e-mail.')
    cloud = peers["cloud"] = start_cloud(work, "cloud2.out")
    if not dev.open_app("Account settings", "Account settings"):
        return
    if dev.wait_back(rows["get"], dark) is None:
        return fail("no \"Get pairing code\" the second time")
    dev.key("ok")
    if dev.wait_back(rows["pin"]) is None:
        return fail("no PIN the second time")
    cloud.order("enter")
    if dev.wait_back(rows["email"], dark) is None:
        return fail("the linked info does not show \"u...@example.com\"")

    # Unlink: the dialog opens on "Cancel"; Cancel keeps the link, Unlink ends it.
    step('Unlink: the dialog opens on "Cancel"; Cancel keeps the link, Unlink ends it.')
    dev.key("ok")
    if dev.wait_back(rows["unlink"], dark) is None:
        return fail("no \"Unlink account\" menu")
    dev.key("ok")
    if dev.wait_back(rows["cancel"], dark) is None:
        fail("the unlink dialog does not open on \"Cancel\"")
    dev.key("ok")
    if dev.wait_back(rows["unlink"], dark) is None:
        fail("Cancel did not return to the linked menu")
    dev.key("ok")
    if dev.wait_back(rows["cancel"], dark) is None:
        return fail("no unlink dialog the second time")
    broker = peers["broker"]
    connects = broker.output().count("New client connected")
    dev.ctl("encoder", "-1")  # Down: to "Unlink"
    mark = len(dev.log())
    dev.key("ok")
    if not dev.wait_log(MENU_RETURN % "account_settings", 20, mark):
        fail("Unlink did not return to the menu")
    if not dev.wait_log("Unlinking", 10, mark):
        fail("the device did not unlink")
    if not broker.wait_output("New client connected", connects + 1):
        fail("the broker did not see the device come back unlinked: " + broker.output()[-2000:])

    # The broker gone: "Connecting...".
    step('The broker gone: "Connecting...".')
    mark = len(dev.log())
    cloud.order("quit")
    broker.stop()
    if not dev.wait_log("MQTT Connection closed", 30, mark):
        fail("the device did not see the broker go")
    if not dev.open_app("Account settings", "Account settings"):
        return
    if dev.wait_back(rows["connecting"]) is None:
        fail("no \"Connecting...\" without the broker")

    # Wi-Fi gone and no link: the Wi-Fi-missing screen.
    step('Wi-Fi gone and no link: the Wi-Fi-missing screen.')
    mark = len(dev.log())
    dev.ctl("wifi", "ap", "remove", "LabNet")
    if not dev.wait_log("[WifiSrv] State: Disconnected", 120, mark):
        fail("the device's Wi-Fi did not end disconnected")
    elif not dev.open_app("Account settings", "Account settings"):
        return
    elif dev.wait_back(rows["wifi"]) is None:
        fail("no Wi-Fi-missing screen with Wi-Fi gone")

    # The PIN was shown, never logged.
    step('The PIN was shown, never logged.')
    if PIN in dev.log() or PIN in dev.ctl("log", "tail", "200"):
        fail("the PIN appears in the log")


def main():
    work = tempfile.mkdtemp(prefix="connect_settings_")
    options = {
        "ble": ["--network=user"],
        "ble-limit": ["--network=none", "--clock=virtual"],
        "account": ["--wifi-ap=LabNet,wpa2,labpass-7f3e", "--wifi-host-ports=%d" % BROKER_PORT],
    }[CASE]
    peers = {}
    if CASE == "account":
        peers["broker"] = start_broker(work)
        if not peers["broker"].wait_output("running"):
            fail("no broker: " + peers["broker"].output())
        peers["cloud"] = start_cloud(work, "cloud.out")
    dev = Device(work, *options, files=ACCOUNT_FILES if CASE == "account" else ())
    try:
        if dev.boot() and not failures:
            if CASE == "account":
                account(dev, work, peers)
            else:
                {"ble": ble, "ble-limit": ble_limit}[CASE](dev)
        if "Crash" in dev.log() or dev.proc.poll() is not None:
            fail("the simulator stopped: " + dev.log()[-1500:])
    finally:
        code = dev.stop()
        for peer in peers.values():
            peer.stop()
        if failures:
            print(dev.log()[-4000:])
        shutil.rmtree(work, ignore_errors=True)
    if code not in (0, -15, None) and not failures:
        fail("the simulator ended with %s" % code)
    print("%s: %d failure(s)" % (CASE, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
