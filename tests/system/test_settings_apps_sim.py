#!/usr/bin/env python3
"""The system, sound and firmware settings on the simulator, opened from the settings menu and
driven from outside with simctl and the TCP shell, judged on both panels' pictures: their texts
against the GUI library's renderings (settings_text_reference), the asset pack's images, the log,
audio.wav, the card's settings files, the backup SRAM's flag and the simulator's exit code.

    test_settings_apps_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR TEXT_REFERENCE

Cases:
  sound     the menu's Sound row at a stored volume of 0.03 ("5%", rounded up to a step), the
            slider on both displays with its level image, one encoder step to the next step on
            both sliders, the confirmation tone at the new volume in audio.wav, the volume in the
            audio settings file, and Ok back to the menu with the new percent.
  system    the power page following the charger, the Debug switch over the backup-SRAM flag
            and the menu's "Debug apps" row, the restart page before the reset; after it the
            shut-down: "Unplug USB cable" while USB power is present, the dialog once it is gone,
            refused with USB plugged back (one scene back), and Yes ending the run (exit 92).
  reset     the factory reset below 40 % battery: the battery message until Back; charged but
            without a recovery bundle: its failure, then the menu, the main volume kept.
  firmware  a check whose release directory cannot be reached: "Cannot check" for 3 s, then
            the menu; the Auto-update switch saved in the updater's settings file at once.
  update    a release directory over HTTPS from the host's loopback: "Update available" with
            the version, "New" in the menu, the charge screen at a low battery until Back, the
            download, and "Download failed" for a bundle of another hash.

Every wait is a bounded loop of short polls of the log, the panels or the card.
"""
import json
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
SHIP_MODE_EXIT = 92

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def white(value):
    """A pixel of white text: every channel at half brightness or more (the slider's green bar
    and the grey names stay out)."""
    return (min(value) if isinstance(value, tuple) else value) >= 128


def dark(value):
    """A pixel of dark text on a focused (white) row."""
    return (max(value) if isinstance(value, tuple) else value) < 128


def shown(value):
    """A pixel of text of any of the themes' colours (grey or white)."""
    return (max(value) if isinstance(value, tuple) else value) >= 64


def row_bits(row):
    return int(row[::-1].replace("#", "1").replace(".", "0"), 2)


def find_near(rows, pattern):
    """Where the pattern stands in the picture with at most a quarter of its lit pixels (and at
    least 3) differing: grey text's edges are lit at other coverages than the white rendering's.
    (x, y) or None."""
    width, height = len(pattern[0]), len(pattern)
    mask = (1 << width) - 1
    want = [row_bits(r) for r in pattern]
    allowed = max(3, sum(r.count("#") for r in pattern) // 4)
    have = [row_bits(r) for r in rows]
    for y in range(len(rows) - height + 1):
        for x in range(len(rows[0]) - width + 1):
            errors = 0
            for i in range(height):
                errors += bin(((have[y + i] >> x) & mask) ^ want[i]).count("1")
                if errors > allowed:
                    break
            if errors <= allowed:
                return x, y
    return None


class Device(sim_harness.LinkedSim):
    """A booted simulator on a fresh card (the asset pack, the power-on marker and the files a
    case adds), its shell port and the texts it renders on demand."""

    def __init__(self, work, files=None, *options):
        self.work = work
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        files = dict(files or {})
        files["apps_data/power_on/done.txt"] = "1"
        for path, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(ext, path)), exist_ok=True)
            open(os.path.join(ext, path), "w").write(content)
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.telnet = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--telnet-port=%d" % self.telnet,
                         "--http-port=%d" % free_port(), *options)
        self.texts = {}

    def boot(self, start=0):
        if not self.wait_log("CliSocketServer] Started", 60, start):
            fail("no shell port: " + self.log()[-1500:])
            return False
        if not self.wait_log("Starting BackDisplayTest", 30, start):
            fail("no boot: " + self.log()[-1500:])
            return False
        self.ctl("back-display", "frame-rate", "30")
        # The panels' levels are then those of the frames.
        self.shell("display front brightness 100")
        return True

    def shell(self, line, linger=2):
        r = subprocess.run(["timeout", "20", "nc", "-q", str(linger), "127.0.0.1",
                            str(self.telnet)],
                           input=(line + "\r\n").encode(), capture_output=True)
        return r.stdout.decode(errors="replace")

    def text(self, font, text):
        """The rows of the text in the font ("tiny5", "ark10"), rendered by the GUI library."""
        key = (font, text)
        if key not in self.texts:
            path = os.path.join(self.work, "text.txt")
            subprocess.run([REFERENCE, path, "t", font, text], check=True)
            self.texts[key] = sim_harness.read_texts(path)["t"]
        return self.texts[key]

    def pixels(self, panel):
        _, pixels = self.image(panel)
        return pixels

    def rows(self, panel, lit=white):
        pixels = self.pixels(panel)
        if pixels is None:
            return None
        width = FRONT_W if panel == "front" else BACK_W
        return mask_rows(pixels, width, len(pixels) // width, lit)

    def find(self, panel, patterns, seconds=10, lit=white):
        """Polls until every pattern (rows) stands on the panel, exactly in white (or dark on a
        focused row), nearly in any colour (lit=shown); their places, or None."""
        finder = find_near if lit is shown else find_rows
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            rows = self.rows(panel, lit)
            if rows is not None:
                places = [finder(rows, p) for p in patterns]
                if all(p is not None for p in places):
                    return places
            time.sleep(0.05)
        return None

    def expect(self, panel, font, texts, what, seconds=10, lit=white):
        places = self.find(panel, [self.text(font, t) for t in texts], seconds, lit)
        if places is None:
            rows = self.rows(panel, lit)
            fail("%s: no %s on the %s display:\n%s" % (what, texts, panel,
                                                       "\n".join(rows or ["no picture"])))
        return places

    def open_settings_app(self, app_id, name):
        """The settings menu with the application's row selected, then Ok on it."""
        mark = len(self.log())
        self.shell('loader open "Settings menu" %s' % app_id)
        if not self.wait_log("Starting Settings menu", 20, mark):
            fail("the settings menu did not start: " + self.log()[mark:][-1500:])
            return False
        self.wait_log("Switch interaction finished", 10, mark)
        return self.ok_into(name)

    def ok_into(self, name):
        mark = len(self.log())
        self.ctl("key", "ok", "tap")
        if not self.wait_log("Starting %s" % name, 20, mark):
            fail("%s did not start: %s" % (name, self.log()[mark:][-1500:]))
            return False
        self.wait_log("Switch interaction finished", 10, mark)
        return True

    def card_file(self, path):
        """A file of the main volume while the simulator runs, or None."""
        host = os.path.join(self.work, "card_file")
        r = subprocess.run([MKIMAGE, "get", os.path.join(self.state, "emmc.img"), "1:/" + path,
                            host], capture_output=True)
        return open(host, "rb").read() if r.returncode == 0 else None


def finish(dev, expected_codes=(0, -15)):
    code = dev.stop()
    if failures:
        print(dev.log()[-3000:])
    if code not in expected_codes:
        fail("the simulator ended with %s" % code)


# ---- Sound

VOLUME_CHANGE = "apps_assets/sound_settings/sounds/volume_change.snd"
HALF_IMAGE = "apps_assets/sound_settings/images/speaker_front_50_8x8.bin"


def image_rows(asset):
    """The lit rows of an ARGB8888 image of the pack drawn over black: a white pixel of half
    opacity or more."""
    data = open(os.path.join(PACK, "ext", asset), "rb").read()
    width, height, stride = struct.unpack("<HHH", data[4:10])
    body = data[12:]
    return ["".join("#" if body[y * stride + x * 4 + 3] >= 128 and
                    min(body[y * stride + x * 4:y * stride + x * 4 + 3]) >= 128 else "."
                    for x in range(width)) for y in range(height)]


def raw_samples(path):
    raw = open(path, "rb").read()
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]


def wav_samples(path):
    import wave
    try:
        with wave.open(path) as w:
            raw = w.readframes(w.getnframes())
    except (OSError, EOFError, wave.Error):
        return []
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]


def played_at(played, sound):
    """The factor at which the played samples hold the sound (each sample within 1.5 of the
    scaled one), or None."""
    peak = max(range(len(sound)), key=lambda i: abs(sound[i]))
    lead = next(i for i, v in enumerate(sound) if v != 0)
    first = next((i for i, v in enumerate(played) if v != 0), None)
    if first is None or first - lead < 0 or first - lead + len(sound) > len(played):
        return None
    start = first - lead
    factor = played[start + peak] / sound[peak]
    if all(abs(played[start + i] - sound[i] * factor) <= 1.5 for i in range(len(sound))):
        return factor
    return None


def slider_shows(dev, panel, percent, what):
    """"<", the percent and ">" in one row, in that order."""
    places = dev.expect(panel, "ark10", ["<", "%d%%" % percent, ">"], what)
    if places:
        (lx, ly), (vx, vy), (rx, ry) = places
        if not lx < vx < rx:
            fail("%s: the %s slider's row is out of order: %s" % (what, panel, places))
    return places


def sound(work):
    dev = Device(work, {"apps_data/audio/audio.json": '{"volume": 0.03}'})
    try:
        if not dev.boot():
            return
        mark = len(dev.log())
        dev.shell('loader open "Settings menu" sound_settings')
        if not dev.wait_log("Starting Settings menu", 20, mark):
            return fail("the settings menu did not start")
        # The stored 0.03 is shown as the next step up.
        dev.expect("front", "tiny5", ["Sound", "5%"], "the menu's Sound row")
        if not dev.ok_into("Sound settings"):
            return
        slider_shows(dev, "front", 5, "at 5%")
        slider_shows(dev, "back", 5, "at 5%")
        if dev.find("front", [image_rows(HALF_IMAGE)], 5) is None:
            fail("the front slider does not show the half-volume image at 5%")

        mark = len(dev.log())
        dev.ctl("encoder", "1")
        slider_shows(dev, "front", 10, "one step up")
        slider_shows(dev, "back", 10, "one step up")
        # The tone at the new volume, after the change.
        sound_samples = raw_samples(os.path.join(PACK, "ext", VOLUME_CHANGE))
        factor = None
        end = time.monotonic() + 20
        while time.monotonic() < end and factor is None:
            factor = played_at(wav_samples(os.path.join(dev.state, "audio.wav")), sound_samples)
            time.sleep(0.2)
        if factor is None or abs(factor - 0.10) > 0.01:
            fail("audio.wav does not hold the confirmation tone at volume 0.10 (%s)" % factor)
        stored = None
        for _ in range(50):
            raw = dev.card_file("apps_data/audio/audio.json")
            try:
                stored = json.loads(raw).get("volume") if raw else None
            except ValueError:
                stored = None
            if stored is not None and abs(stored - 0.10) < 1e-4:
                break
            time.sleep(0.1)
        else:
            fail("the audio settings file holds %s, not 0.10" % stored)

        # Ok leaves like Back: the menu with Sound selected and the new percent.
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        if not dev.wait_log("Starting Settings menu", 20, mark):
            return fail("Ok did not return to the settings menu")
        dev.expect("front", "tiny5", ["Sound", "10%"], "the menu after Ok")
    finally:
        finish(dev)


# ---- System

def charge_lines(dev):
    """The battery level's text of the latest `power info` reading."""
    for line in dev.shell("power info", linger=1).replace("\r", "").splitlines():
        if line.startswith("BAT.level"):
            return line.partition(":")[2].strip()
    return None


def system(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        dev.ctl("charger", "unplug")
        if not dev.open_settings_app("system_settings", "System Settings"):
            return
        dev.expect("back", "ark10", ["Power"], "the main menu's first row", lit=dark)
        dev.expect("back", "ark10", ["Debug", "Factory reset"], "the main menu", lit=shown)

        # Power, Info: the page follows the charger.
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Shut down"], "the power menu's first row", lit=dark)
        dev.expect("back", "ark10", ["Restart device", "Info"], "the power menu", lit=shown)
        dev.ctl("encoder", "1")
        dev.ctl("encoder", "1")
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Discharging"], "the power page unplugged")
        dev.ctl("charger", "plug", "dcp")
        dev.expect("back", "ark10", ["Charging"], "the power page plugged")
        dev.ctl("charger", "battery", "4150")
        seen = set()
        end = time.monotonic() + 30
        while time.monotonic() < end:
            level = charge_lines(dev)
            if level and dev.find("back", [dev.text("ark10", level)], 2):
                seen.add(level)
                if len(seen) >= 2:
                    break
        if len(seen) < 2:
            fail("the power page's battery level did not follow the charger: %s" % sorted(seen))
        dev.ctl("key", "back", "tap")
        dev.ctl("key", "back", "tap")

        # Debug: the switch sets the backup-SRAM flag at once; the menu lists "Debug apps".
        dev.expect("back", "ark10", ["Power"], "the main menu again", lit=dark)
        dev.ctl("encoder", "1")
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Debug apps", "Off"], "the debug page", lit=dark)
        flag_before = dev.ctl("bkpsram", "read", "8", "1")
        dev.ctl("key", "ok", "tap")
        dev.ctl("encoder", "1")
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Debug apps", "On"], "the debug page switched on",
                   lit=dark)
        flag = ""
        for _ in range(50):
            flag = dev.ctl("bkpsram", "read", "8", "1")
            if flag.strip().lower().endswith("01") or flag.strip().lower().endswith("1"):
                break
            time.sleep(0.1)
        if not flag or flag == flag_before or not (int(flag.split()[-1], 16) & 1):
            fail("the debug flag is not set: %r (before %r)" % (flag, flag_before))
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Starting Settings menu", 20, mark):
            return fail("Back from the main menu did not return to the settings menu")
        dev.wait_log("Switch interaction finished", 10, mark)
        for _ in range(2):
            dev.ctl("encoder", "1")
        dev.expect("front", "tiny5", ["Debug apps"], "the settings menu with the debug flag")

        # Restart: "Restarting device..." before the reset, then a new run.
        dev.ctl("encoder", "-1")
        dev.ctl("encoder", "-1")
        if not dev.ok_into("System Settings"):
            return
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Restart device"], "the power menu before the restart",
                   lit=shown)
        dev.ctl("encoder", "1")
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Restart device?"], "the restart dialog", lit=shown)
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Restarting device..."], "the restart page", 5, lit=shown)
        # The reset runs the binary again: a new control channel, a new boot.
        if not dev.wait_log("Starting Power On", 60, mark):
            return fail("no new run after the restart: " + dev.log()[mark:][-1500:])
        dev.link.close()
        dev.link = None
        if not dev.boot(mark):
            return

        # Shut down: refused while USB power is present, Yes once it is gone.
        dev.ctl("charger", "plug", "dcp")
        if not dev.open_settings_app("system_settings", "System Settings"):
            return
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Shut down"], "the power menu before the shut-down",
                   lit=dark)
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Unplug USB cable", "to continue"], "USB power present",
                   lit=shown)
        dev.ctl("charger", "unplug")
        dev.expect("back", "ark10", ["Shut down device?"], "USB power gone", lit=shown)
        dev.ctl("charger", "plug", "dcp")
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        if not dev.wait_log("Shut down refused", 10, mark):
            fail("Yes with USB power present was not refused")
        dev.expect("back", "ark10", ["Unplug USB cable"], "one scene back after the refusal",
                   lit=shown)
        dev.ctl("charger", "unplug")
        dev.expect("back", "ark10", ["Shut down device?"], "USB power gone again", lit=shown)
        dev.ctl("key", "ok", "tap")
        try:
            dev.proc.wait(30)
        except subprocess.TimeoutExpired:
            fail("Yes did not shut the device down")
    finally:
        finish(dev, (SHIP_MODE_EXIT,))


def wait_charge(dev, below, seconds=60):
    """Polls `power info` until the battery level is below (or, with below=False, at least) 40 %;
    whether it came."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        level = charge_lines(dev)
        if level and level.rstrip("%").isdigit() and (int(level.rstrip("%")) < 40) == below:
            return True
        time.sleep(0.5)
    return False


def reset_confirmed(dev, what):
    """From the main menu with Power focused: Factory reset, its dialog, Reset."""
    dev.ctl("encoder", "1")
    dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    dev.expect("back", "ark10", ["Reset the device? All user", "data will be erased"],
               "the factory-reset dialog " + what, lit=shown)
    dev.ctl("key", "ok", "tap")
    dev.expect("back", "ark10", ["Restarting device..."], "the factory reset " + what, 10,
               lit=shown)


def reset(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        dev.ctl("charger", "unplug")
        dev.ctl("charger", "battery", "3450")
        if not wait_charge(dev, True):
            return fail("the battery did not fall below 40 %")
        if not dev.open_settings_app("system_settings", "System Settings"):
            return
        # Below 40 %: the battery message, which stays until Back, then the menu.
        reset_confirmed(dev, "at a low battery")
        dev.expect("back", "ark10", ["Charge your VORN Bar"], "the factory reset at a low battery",
                   15)
        dev.expect("back", "ark10", ["needed to start"],
                   "the factory reset at a low battery", 5, lit=shown)
        time.sleep(4)
        dev.expect("back", "ark10", ["Charge your VORN Bar"], "4 s later", 1)
        dev.ctl("key", "back", "tap")
        dev.expect("back", "ark10", ["Factory reset"], "Back from the battery message", lit=dark)

        # Charged, without a recovery bundle on the backup volume: the reset's failure, then
        # Main; nothing of the main volume is lost.
        dev.ctl("charger", "battery", "4150")
        if not wait_charge(dev, False):
            return fail("the battery did not reach 40 %")
        mark = len(dev.log())
        dev.ctl("encoder", "-1")
        dev.ctl("encoder", "-1")
        reset_confirmed(dev, "charged")
        dev.expect("back", "ark10", ["Factory reset failed"], "a reset without its bundle", 20,
                   lit=shown)
        if "Manifest not found" not in dev.log()[mark:]:
            fail("the reset did not fail on the missing recovery manifest: " +
                 dev.log()[mark:][-1500:])
        dev.expect("back", "ark10", ["Factory reset"], "3 s after the failure", 10, lit=dark)
        if dev.card_file("apps_data/power_on/done.txt") is None:
            fail("the failed reset lost the main volume's files")
    finally:
        finish(dev)


# ---- Firmware

UPDATER_SETTINGS = "apps_data/updater/settings.json"


def stored_autoupdate(dev):
    raw = dev.card_file(UPDATER_SETTINGS)
    try:
        return json.loads(raw)["values"]["autoupdate_enabled"] if raw else None
    except (ValueError, KeyError, TypeError):
        return None


def firmware(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        if not dev.open_settings_app("firmware", "Settings Firmware"):
            return
        dev.expect("back", "ark10", ["Check for update"], "the firmware menu", lit=dark)
        # The release directory cannot be reached (its host does not resolve): "Cannot check"
        # for 3 s, then the menu; never "Checking..." for ever nor "Up to date".
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        dev.expect("front", "tiny5", ["Cannot check"], "a failed check", 30, lit=shown)
        if not dev.wait_log("Failed to download directory file", 10, mark):
            fail("the check did not fail as expected: " + dev.log()[mark:][-1500:])
        dev.expect("back", "ark10", ["Check for update"], "3 s after the failed check", 10,
                   lit=dark)
        if dev.find("front", [dev.text("tiny5", "Up to date")], 1, shown):
            fail("a failed check showed \"Up to date\"")

        # Settings: the Auto-update switch is saved at once.
        before = None
        for _ in range(50):
            before = stored_autoupdate(dev)
            if before is not None:
                break
            time.sleep(0.1)
        dev.ctl("encoder", "1")
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Auto-update"], "the firmware settings", lit=dark)
        dev.ctl("key", "ok", "tap")
        dev.ctl("encoder", "-1" if before else "1")
        for _ in range(50):
            if stored_autoupdate(dev) == (not before):
                break
            time.sleep(0.1)
        else:
            fail("the Auto-update switch was not saved: %s, before %s" % (
                stored_autoupdate(dev), before))
        dev.ctl("key", "ok", "tap")
        mark = len(dev.log())
        for _ in range(2):
            dev.ctl("key", "back", "tap")
        if not dev.wait_log("Starting Settings menu", 20, mark):
            fail("Back from the firmware menu did not return to the settings menu")
    finally:
        finish(dev)


PKI = """set -e
k() { openssl ecparam -name prime256v1 -genkey -noout -out $1; }
k ca.key
openssl req -new -x509 -key ca.key -subj '/CN=Update Test CA' -days 30 -out ca.pem
k server.key
openssl req -new -key server.key -subj /CN=server -out server.csr
printf 'subjectAltName=IP:10.0.4.21\\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \\
    -extfile server.ext -out server.pem 2>/dev/null
"""

HTTPS_SERVER = """
import http.server, os, ssl, sys
os.chdir(sys.argv[1])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[2], sys.argv[3])
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[4])),
                                         http.server.SimpleHTTPRequestHandler)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
"""

RELEASE = "9.9.9"


def release_directory(port, sha):
    files = ",".join('{"target":"f%d","type":"update_tgz","url":"https://10.0.4.21:%d/'
                     'bundle_%s.tgz","sha256":"%s"}' % (t, port, RELEASE, sha) for t in range(256))
    return ('{"channels":[{"id":"release","versions":[{"version":"%s","changelog":"c",'
            '"files":[%s]}]}]}' % (RELEASE, files))


def update(work):
    """A release directory over HTTPS from the host's loopback (a test CA on the card): the
    check finds the release, the menu shows "New", the application opens on it; Install at a
    low battery shows the charge screen until Back; charged, the download shows its percents
    and a bundle whose hash differs ends in "Download failed" for 4 s."""
    pki = os.path.join(work, "pki")
    www = os.path.join(pki, "www")
    os.makedirs(www)
    subprocess.run(["sh", "-c", PKI], cwd=pki, check=True, capture_output=True)
    port = free_port()
    # 3 MB that are not what the directory's hash says.
    open(os.path.join(www, "bundle_%s.tgz" % RELEASE), "wb").write(os.urandom(3 << 20))
    open(os.path.join(www, "directory.json"), "w").write(release_directory(port, "0" * 64))
    server = subprocess.Popen([sys.executable, "-c", HTTPS_SERVER, www,
                               os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"),
                               str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    settings = {"version": 1, "values": {
        "check_url": "https://10.0.4.21:%d/directory.json" % port, "check_channel_id": "release",
        "check_startup_interval": 1200000, "check_interval": 72000000,
        "autoupdate_enabled": False, "autoupdate_interval_start": 120,
        "autoupdate_interval_end": 300}}
    dev = None
    try:
        dev = Device(work, {UPDATER_SETTINGS: json.dumps(settings),
                            "apps_assets/ca/cacert.pem": open(os.path.join(pki, "ca.pem")).read()},
                     "--host-ports=%d" % port)
        if not dev.boot():
            return
        if not dev.open_settings_app("firmware", "Settings Firmware"):
            return
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Update available"], "the check", 60, lit=shown)
        dev.expect("back", "ark10", [RELEASE], "the check's version", 5, lit=shown)
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Starting Settings menu", 20, mark):
            return fail("Back did not return to the settings menu")
        dev.expect("front", "tiny5", ["Firmware", "New"], "the menu with an update known")

        # Known: the application opens on the release. Install at a low battery.
        dev.ctl("charger", "unplug")
        dev.ctl("charger", "battery", "3450")
        if not wait_charge(dev, True):
            return fail("the battery did not fall below 40 %")
        if not dev.ok_into("Settings Firmware"):
            return
        dev.expect("back", "ark10", ["Update available"], "opened with an update known",
                   lit=shown)
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Charge your VORN Bar"], "Install at a low battery",
                   lit=shown)
        time.sleep(4)
        dev.expect("back", "ark10", ["Charge your VORN Bar"], "4 s later", 1, lit=shown)
        mark = len(dev.log())
        dev.ctl("key", "back", "tap")
        if not dev.wait_log("Starting Settings menu", 20, mark):
            return fail("Back from the charge screen did not return to the settings menu")

        # Charged: the download's percents, then the hash's mismatch.
        dev.ctl("charger", "battery", "4150")
        if not wait_charge(dev, False):
            return fail("the battery did not reach 40 %")
        if not dev.ok_into("Settings Firmware"):
            return
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        dev.expect("back", "ark10", ["Downloading"], "Install charged", 20, lit=shown)
        dev.expect("back", "tiny5", ["bundle_" + RELEASE], "the download's file name", 5,
                   lit=shown)
        dev.expect("back", "ark10", ["Download failed", "Cannot download file"],
                   "a bundle of another hash", 60, lit=shown)
        if "Sha" not in dev.log()[mark:] and "SHA" not in dev.log()[mark:]:
            fail("the failure was not the hash's: " + dev.log()[mark:][-1500:])
        mark = len(dev.log())
        if not dev.wait_log("Starting Settings menu", 10, mark):
            fail("the failure screen did not give way after 4 s")
    finally:
        server.terminate()
        server.wait(10)
        if dev is not None:
            finish(dev)


CASES = {"sound": sound, "system": system, "reset": reset, "firmware": firmware,
         "update": update}


def main():
    work = tempfile.mkdtemp(prefix="settings_apps_sim_")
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
