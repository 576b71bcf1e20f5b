#!/usr/bin/env python3
"""The Wi-Fi and the Smart home (Matter) settings on the simulator, driven from outside with
simctl and the TCP shell, the co-processor model's access point and Matter scripted through its
control verbs, and judged on both panels' pictures: texts as the GUI library alone renders them
(clock_text_reference), the asset pack's icons, and QR codes read back by zbarimg from the back
panel written as a PNG file.

    test_connectivity_settings_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR
                                      TEXT_REFERENCE HELP_URL

Both cases start on a fresh card whose Wi-Fi settings name the open network "LabNet", which the
model's access point serves (its DHCP leases 192.168.77.15), so the device joins it at boot.
Cases:
  wifi    the settings menu's Wi-Fi icon by state; the state card "Connected" (0x00B8D9 on the
          front) with the SSID, the menu, the lease address; the signal lost: "Offline" with the
          error icons and no connect-Wi-Fi screen; the access point gone: still "Offline" with its
          menu (the network stays saved); the forget dialog's Cancel and Forget: the service's
          settings cleared, the settings menu back with "Wi-Fi" selected and its grey icon; then
          the connect-Wi-Fi screen over the whole back panel with the help page's QR code, and
          Back from it to the settings menu, uncovered.
  matter  no fabric: the pairing card with the model's QR text and manual code; Wi-Fi down: the
          connect-Wi-Fi screen, and the pairing card again within one poll of the link coming
          up; the commissioning statuses Started (Back ignored), Complete and Failed; the poller
          thread gone once the application left; with a fabric the menu, "Forget all pairings"
          asked first (Cancel, then Forget): the model's reset, "Restarting device..." drawn, and
          the device's reset 2.5 s later (exit code 87).

Every wait is a bounded loop of short polls of the log, the control channel or the shell.
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_harness  # noqa: E402
from sim_harness import find_rows, free_port, mask_rows  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, REFERENCE, HELP_URL = sys.argv[1:8]
WIFI_SETTINGS = "/ext/apps_data/wifi/settings.json"
WIFI_IMAGES = "/ext/apps_assets/wifi_settings/images/"
MATTER_QR = "MT:Y.K9042C00KA0648G00"
MATTER_MANUAL = "34970112332"
NAV_BAR = (0, 0, 148, 16)
BACK_WINDOW = (0, 16, 148, 80)
# The poller's period in board milliseconds, and the slack a loaded machine adds to the threads
# that act on what it saw (board time runs on while they wait for a processor).
POLL_MS = 2000
SLACK_MS = 2500

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)
    return False


def bright(value):
    return (max(value) if isinstance(value, tuple) else value) >= 128


def dark(value):
    return not bright(value)


def teal(p):
    """A front pixel (b, g, r) of the connected colour 0x00B8D9: blue and green, no red."""
    return p[0] >= 96 and p[1] >= 64 and p[2] < 48


def red(p):
    """A front pixel of the offline red 0xED0018."""
    return p[2] >= 96 and p[1] < 48 and p[0] < 64


def head(pattern, columns):
    """The pattern's first columns: the part of a text that a narrow view never clips."""
    return [row[:columns] for row in pattern]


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


def icon_mask(name):
    """A one-bit image of the pack as rows of "#" (its colour) and "." (transparent)."""
    data = open(os.path.join(PACK, "ext", (WIFI_IMAGES + name)[5:]), "rb").read()
    width, height, stride = struct.unpack("<HHH", data[4:10])
    assert data[1] == 0x07, name  # the library's one-bit indexed format, two palette entries
    body = data[20:]
    return ["".join("#" if (body[y * stride + x // 8] >> (7 - x % 8)) & 1 else "."
                    for x in range(width)) for y in range(height)]


def write_png(path, width, height, pixels, scale=4):
    """The grey panel as a PNG file, each pixel `scale` times in both directions."""
    rows = []
    for y in range(height):
        row = bytes(pixels[y * width + x] for x in range(width) for _ in range(scale))
        rows += [b"\0" + row] * scale

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width * scale, height * scale, 8, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


class Device(sim_harness.Sim):
    """A booted simulator on a fresh card naming LabNet, with the model's access point."""

    def __init__(self, work):
        self.work = work
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        for folder, name, text in (
                ("power_on", "done.txt", "1"),
                ("wifi", "settings.json",
                 '{"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":"",'
                 '"security":"open"},"ip_config":{"management":"dhcp","type":"v4"}}}')):
            os.makedirs(os.path.join(ext, "apps_data", folder))
            open(os.path.join(ext, "apps_data", folder, name), "w").write(text)
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.port = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--http-port=%d" % free_port(),
                         "--telnet-port=%d" % self.port, "--wifi-ap=LabNet,open",
                         "--reset=exit")

    def boot(self):
        if not self.wait_log("Starting application 'back_display_test'"):
            return fail("no boot: " + self.log()[-1500:])
        self.ctl("back-display", "frame-rate", "30")
        if not self.wait_log("[WifiSrv] Connection success"):
            return fail("the device did not join LabNet: " + self.log()[-1500:])
        return True

    def shell(self, line, tail=""):
        text = line + "\r\n" + (tail + "\x03\r\n" if tail else "")
        r = subprocess.run(["timeout", "20", "nc", "-q", "2", "127.0.0.1", str(self.port)],
                           input=text.encode(), capture_output=True)
        return r.stdout.decode(errors="replace")

    def open_app(self, name, args=""):
        mark = len(self.log())
        self.shell('loader open "%s"%s' % (name, " " + args if args else ""))
        if not self.wait_log("Starting %s" % name, 20, mark):
            return fail("%s did not start" % name)
        return True

    def back_to_menu(self, app_id, what):
        """Back, and the settings menu started with the application selected (waited for, so
        that the next start does not meet the desktop's own)."""
        mark = len(self.log())
        self.key("key", "back", "tap")
        if not self.wait_log("Starting application 'settings_menu' with args '%s'" % app_id, 20,
                             mark) or not self.wait_log("Starting Settings menu", 20, mark):
            return fail("Back %s did not return to the settings menu" % what)
        return True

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

    def shows(self, what, panel, pattern, area=None, test=bright):
        if self.wait_rows(panel, pattern, area, test) is None:
            return fail("the %s panel does not show %s" % (panel, what))
        return True

    def qr_text(self, seconds=30, want=None):
        """The text zbarimg reads in the back panel (polled until it is `want`, when given)."""
        path = os.path.join(self.work, "back_display.png")
        end, text = time.monotonic() + seconds, ""
        while time.monotonic() < end:
            _, pixels = self.image("back")
            if pixels is not None:
                write_png(path, 160, 80, pixels)
                r = subprocess.run(["zbarimg", "-q", "--raw", path], capture_output=True,
                                   text=True)
                text = r.stdout.strip()
                if want is None and text or text == want:
                    return text
            time.sleep(0.3)
        return text

    def key(self, *verb):
        self.ctl(*verb)

    def wait_file(self, path, text, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.shell("storage read " + path).replace("\t", " "):
                return True
            time.sleep(0.3)
        return False

    def tick_of(self, text, start=0):
        """The log tick of the first line after `start` holding `text`, or None."""
        log = self.log()[start:]
        at = log.find(text)
        if at < 0:
            return None
        line = log[log.rfind("\n", 0, at) + 1:at]
        m = re.match(r"\s*(\d+)", line)
        return int(m.group(1)) if m else None


# ---- Wi-Fi.

def menu_icon(dev, name, what):
    """The settings menu opened on "Wi-Fi": its selected row (inverted) holds the icon."""
    if not dev.open_app("Settings menu", "wifi_settings"):
        return
    dev.shows("the %s Wi-Fi icon in the menu's row" % what, "back", icon_mask(name),
              BACK_WINDOW, dark)


def wifi(dev):
    t = texts(("f_connected", "tiny5_8", "Connected"), ("f_offline", "tiny5_8", "Offline"),
              ("f_ssid", "tiny5_8", "LabNet"), ("b_connected", "ark_regular_10", "Connected"),
              ("b_offline", "ark_regular_10", "Offline"), ("b_ssid", "ark_regular_10", "LabNet"),
              ("b_view", "ark_regular_10", "View IP address"),
              ("b_forget", "ark_regular_10", "Forget network"),
              ("b_lease", "ark_regular_10", "192.168.77.15"),
              ("f_lease", "tiny5_8", "192.168.77.15"),
              ("b_question", "ark_regular_10", "Forget network?"),
              ("b_nav", "ark_regular_10", "WI-FI"),
              ("f_missing", "tiny5_8", "Connect Wi-Fi via"))
    ok_icon, error_icon = icon_mask("wifi_back_ok_11x11.bin"), icon_mask("wifi_back_error_11x11.bin")

    menu_icon(dev, "wifi_back_ok_11x11.bin", "connected")
    if not dev.open_app("Wifi settings"):
        return
    # The state card: the state in the front's colour, the SSID in white; black on the white
    # card at the back, with the ok icon.
    dev.shows('"Connected" in 0x00B8D9', "front", t["f_connected"], None, teal)
    dev.shows('"LabNet"', "front", t["f_ssid"])
    dev.shows('"Connected" on the card', "back", t["b_connected"], BACK_WINDOW, dark)
    dev.shows('"LabNet" on the card', "back", t["b_ssid"], BACK_WINDOW, dark)
    dev.shows("the ok icon on the card", "back", ok_icon, BACK_WINDOW, dark)

    # Ok: the menu; "View IP address": the lease; Ok on it: the menu again; Back: the card.
    dev.key("key", "ok", "tap")
    dev.shows('the menu with "View IP address" focused', "back", t["b_view"], BACK_WINDOW, dark)
    dev.key("key", "ok", "tap")
    dev.shows("the lease address", "back", t["b_lease"], BACK_WINDOW)
    dev.shows("the lease address", "front", head(t["f_lease"], 36))
    dev.key("key", "ok", "tap")
    dev.shows("the menu again after Ok on the address", "back", t["b_view"], BACK_WINDOW, dark)
    dev.key("key", "back", "tap")
    dev.shows("the card after Back on the menu", "back", t["b_connected"], BACK_WINDOW, dark)

    # The signal lost: reconnecting is "Offline" (red on the front, the error icon), never the
    # connect-Wi-Fi screen; the menu's icon is the error one.
    dev.ctl("wifi", "ap", "signal", "LabNet", "lost")
    dev.shows('"Offline" in red', "front", t["f_offline"], None, red)
    dev.shows("the error icon on the card", "back", error_icon, BACK_WINDOW, dark)
    dev.shows('the SSID on the card while reconnecting', "back", t["b_ssid"], BACK_WINDOW, dark)
    if dev.back_to_menu("wifi_settings", "on the card"):
        dev.shows("the reconnecting Wi-Fi icon in the menu's row", "back", error_icon,
                  BACK_WINDOW, dark)

    # The access point gone: the link is down for good, the network still saved: "Offline" with
    # its menu.
    dev.ctl("wifi", "ap", "signal", "LabNet", "gone")
    if not dev.wait_log("State: Disconnected", 30, dev.log().find("State: Reconnecting")):
        fail("the device did not give up LabNet")
    if not dev.open_app("Wifi settings"):
        return
    dev.shows('"Offline" after the drop', "back", t["b_offline"], BACK_WINDOW, dark)
    if dev.wait_rows("front", head(t["f_missing"], 30), seconds=1) is not None:
        fail("a saved network that dropped shows the connect-Wi-Fi screen")
    dev.key("key", "ok", "tap")
    dev.shows('"Forget network" in the menu', "back", t["b_forget"], BACK_WINDOW)

    # Forget: asked first; Cancel returns to the menu.
    dev.key("encoder", "1")
    dev.shows('"Forget network" focused', "back", t["b_forget"], BACK_WINDOW, dark)
    dev.key("key", "ok", "tap")
    dev.shows('"Forget network?"', "back", t["b_question"], BACK_WINDOW)
    dev.key("encoder", "1")
    dev.key("key", "ok", "tap")
    dev.shows("the menu after Cancel", "back", t["b_view"], BACK_WINDOW, dark)
    # Forget: the settings menu with Wi-Fi selected, the network forgotten.
    dev.key("encoder", "1")
    dev.shows('"Forget network" focused again', "back", t["b_forget"], BACK_WINDOW, dark)
    dev.key("key", "ok", "tap")
    dev.shows('"Forget network?" again', "back", t["b_question"], BACK_WINDOW)
    mark = len(dev.log())
    dev.key("key", "ok", "tap")
    if not dev.wait_log("Starting application 'settings_menu' with args 'wifi_settings'", 20,
                        mark):
        fail("Forget did not return to the settings menu with Wi-Fi selected")
    if not dev.wait_file(WIFI_SETTINGS, '"ssid": ""'):
        fail("the network was not forgotten: " + dev.shell("storage read " + WIFI_SETTINGS))
    dev.shows("the grey Wi-Fi icon in the menu's row", "back",
              icon_mask("wifi_back_11x11.bin"), BACK_WINDOW, dark)

    # No network: the connect-Wi-Fi screen, the back one over the navigation bar.
    if not dev.open_app("Wifi settings"):
        return
    dev.shows('"Connect Wi-Fi via"', "front", head(t["f_missing"], 30))
    text = dev.qr_text(want=HELP_URL)
    if text != HELP_URL:
        fail("the back QR code reads %r, not the help page" % text)
    rows = dev.rows("back")
    if rows is not None and find_rows(rows, t["b_nav"], NAV_BAR) is not None:
        fail("the connect-Wi-Fi screen does not cover the navigation bar")
    # Back: the settings menu, the screen over the System layer gone with the application.
    mark = len(dev.log())
    dev.key("key", "back", "tap")
    if not dev.wait_log("Starting application 'settings_menu' with args 'wifi_settings'", 20,
                        mark):
        fail("Back on the connect-Wi-Fi screen did not return to the settings menu")
    dev.shows("the menu's row uncovered after Back", "back", icon_mask("wifi_back_11x11.bin"),
              BACK_WINDOW, dark)


# ---- Matter.

def threads(dev):
    """The thread list of one `top` table over the TCP shell (read until the table's own row
    "top" shows, at most 20 s), then Ctrl-C."""
    with socket.create_connection(("127.0.0.1", dev.port), timeout=20) as s:
        s.sendall(b"top\r\n")
        text, end = b"", time.monotonic() + 20
        while time.monotonic() < end and not re.search(rb"\btop\s+(Running|Ready)", text):
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            text += chunk
        s.sendall(b"\x03\r\n")
    return text.decode(errors="replace")


def poller_running(dev):
    return "SettingsWifiPoller" in threads(dev)


def matter(dev):
    t = texts(("f_look", "tiny5_8", "Look at back"),
              ("b_manual", "ark_numerals_condensed_10", MATTER_MANUAL),
              ("b_connect", "ark_regular_10", "Connect VORN Bar"),
              ("b_connecting", "ark_regular_10", "Connecting..."),
              ("b_connected", "ark_regular_10", "Connected"),
              ("b_failed", "ark_regular_10", "Cannot connect"),
              ("b_pair", "ark_regular_10", "Pair new controller"),
              ("b_forget", "ark_regular_10", "Forget all pairings"),
              ("b_question", "ark_regular_10", "Forget all pairings?"),
              ("b_restart", "ark_regular_10", "Restarting device..."))

    # No fabric: the pairing card at once.
    if not dev.open_app("Matter settings"):
        return
    text = dev.qr_text(want=MATTER_QR)
    if text != MATTER_QR:
        fail("the pairing QR code reads %r, not the model's text" % text)
    dev.shows("the manual code", "back", t["b_manual"], BACK_WINDOW, dark)
    dev.shows('"Look at back"', "front", t["f_look"])
    if not poller_running(dev):
        fail("no thread SettingsWifiPoller while the application runs")

    # Back: the settings menu (no main menu below); the poller thread is gone.
    mark = len(dev.log())
    dev.back_to_menu("matter_settings", "on the pairing card")
    end = time.monotonic() + 20
    while poller_running(dev) and time.monotonic() < end:
        time.sleep(0.3)
    if poller_running(dev):
        fail("the poller thread outlived the application")
    ended = dev.tick_of("Starting Settings menu", mark)
    left = dev.tick_of("Starting application 'settings_menu'", mark)
    if ended is None or left is None or ended - left > POLL_MS + SLACK_MS:
        fail("the application took more than a poll period to end: %s -> %s" % (left, ended))

    # Wi-Fi down: the connect-Wi-Fi screen with the help page's code; the link back: the
    # pairing card within one poll.
    dev.ctl("wifi", "ap", "signal", "LabNet", "lost")
    if not dev.wait_log("State: Reconnecting"):
        return fail("the device did not lose LabNet")
    if not dev.open_app("Matter settings"):
        return
    dev.shows('"Connect VORN Bar"', "back", t["b_connect"], BACK_WINDOW)
    text = dev.qr_text(want=HELP_URL)
    if text != HELP_URL:
        fail("the connect-Wi-Fi QR code reads %r, not the help page" % text)
    mark = len(dev.log())
    dev.ctl("wifi", "ap", "signal", "LabNet", "back")
    if dev.qr_text(want=MATTER_QR) != MATTER_QR:
        fail("the pairing card did not come back with the link")
    up = dev.tick_of("State: Connected", mark)
    codes = dev.tick_of("Pairing codes received", mark)
    if up is None or codes is None or codes - up > POLL_MS + SLACK_MS:
        fail("the pairing card took more than a poll after the link: %s -> %s" % (up, codes))

    # The commissioning statuses.
    dev.ctl("matter", "commission-status", "1")
    dev.shows('"Connecting..."', "back", t["b_connecting"], BACK_WINDOW)
    mark = len(dev.log())
    dev.key("key", "back", "tap")
    dev.ctl("matter", "commission-status", "2")
    dev.shows('"Connected"', "back", t["b_connected"], BACK_WINDOW)
    if "Starting application 'settings_menu'" in dev.log()[mark:]:
        fail("Back while connecting was not ignored")
    dev.back_to_menu("matter_settings", 'on "Connected"')
    if not dev.open_app("Matter settings"):
        return
    dev.qr_text(want=MATTER_QR)
    dev.ctl("matter", "commission-status", "3")
    dev.shows('"Cannot connect"', "back", t["b_failed"], BACK_WINDOW)

    # With a fabric: the menu; forgetting is asked first.
    dev.ctl("matter", "fabrics", "1")
    dev.back_to_menu("matter_settings", 'on "Cannot connect"')
    if not dev.open_app("Matter settings"):
        return
    dev.shows('"Pair new controller" focused', "back", t["b_pair"], BACK_WINDOW, dark)
    dev.key("encoder", "1")
    dev.shows('"Forget all pairings" focused', "back", t["b_forget"], BACK_WINDOW, dark)
    dev.key("key", "ok", "tap")
    dev.shows('"Forget all pairings?"', "back", t["b_question"], BACK_WINDOW)
    dev.key("encoder", "1")
    dev.key("key", "ok", "tap")
    dev.shows("the menu after Cancel", "back", t["b_forget"], BACK_WINDOW, dark)
    if "resets 0" not in dev.ctl("matter", "status"):
        fail("Cancel reset Matter")
    dev.key("key", "ok", "tap")
    dev.shows('"Forget all pairings?" again', "back", t["b_question"], BACK_WINDOW)
    mark = len(dev.log())
    dev.key("key", "ok", "tap")
    dev.shows('"Restarting device..."', "back", t["b_restart"], BACK_WINDOW)
    if "resets 1" not in dev.ctl("matter", "status"):
        fail("the model did not receive the factory reset")
    try:
        dev.proc.wait(30)
    except subprocess.TimeoutExpired:
        return fail("the device did not reset")
    if dev.proc.returncode != 87:
        fail("the reset ended the simulator with %s, not 87" % dev.proc.returncode)
    said = dev.tick_of("Restarting in 2500 ms", mark)
    last = [int(m) for m in re.findall(r"^\s*(\d+) ", dev.log()[mark:], re.M)]
    if said is None or not last or not 2400 <= last[-1] - said <= 4000:
        fail("the reset did not come about 2.5 s after the restart screen: %s %s" %
             (said, last[-1:]))


def main():
    work = tempfile.mkdtemp(prefix="connectivity_settings_")
    dev = Device(work)
    try:
        if dev.boot():
            {"wifi": wifi, "matter": matter}[CASE](dev)
    finally:
        code = dev.stop()
        if failures:
            print(dev.log()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    if code not in (0, -15, 87, None) and not failures:
        fail("the simulator ended with %s" % code)
    print("%s: %d failure(s)" % (CASE, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
