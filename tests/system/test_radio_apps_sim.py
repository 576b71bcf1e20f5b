#!/usr/bin/env python3
"""The radio test applications on the simulator, started over the TCP shell ("loader open NAME")
and driven with simctl keys, against the co-processor model's radio test tools (its command line
on the link's channel 4), its Wi-Fi network and an openssl s_server on the host's loopback.

    test_radio_apps_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR GOLDEN_DIR HTTPS_TEST_URL

Cases:
  per   WiFi PER Test: the busy co-processor command line (another session in "sl_cli"), then an
        Rx run whose command block ends "rx 1000", its counters, and its stop. Ble PER Test: its
        first screen against the golden, a tool that never answers ("Init test failed" after
        5 s), a run with the defaults and its summed counters (the running screen against the
        golden), the channel and power changed for a second run, two quick Backs, and the
        restart at its end.
  net   WiFi Adaptive Test with Wi-Fi down, then joined at 192.168.77.15: the addresses shown,
        nothing sent before the long Start, then 977-byte datagrams to 192.168.77.50:5000
        dropped at the Wi-Fi link, and Back stopping them. HTTPS Test without the CA bundle,
        with it, and against a server whose certificate names another host.

Every wait is a bounded loop of short polls of the log or the control channel. VESK_UPDATE_GOLDEN=1
writes the goldens instead of comparing.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_harness  # noqa: E402
from sim_harness import free_port  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, GOLDEN, HTTPS_URL = sys.argv[1:8]
BACK_W = 160
# The back display's columns left of the status bar, whose battery figure follows the model.
GOLDEN_W = 148
# The HTTPS test's page (the build's HTTPS_TEST_URL, by default a port below the ephemeral ones,
# which other tests and clients take): the host over the simulator's Wi-Fi.
HTTPS_PORT = int(HTTPS_URL.split("://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


class Device(sim_harness.LinkedSim):
    """A booted simulator on a fresh card (the asset pack, the power-on marker and `files`, a map
    of card paths below /ext to their contents)."""

    def __init__(self, work, files=None, options=()):
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        files = dict(files or {})
        files["apps_data/power_on/done.txt"] = "1"
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(ext, path)), exist_ok=True)
            open(os.path.join(ext, path), "w").write(text)
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.telnet = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--telnet-port=%d" % self.telnet,
                         "--http-port=%d" % free_port(), *options)

    def boot(self, mark=0):
        if not self.wait_log("Starting application 'back_display_test'", 60, mark):
            fail("no boot: " + self.log()[mark:][-1500:])
            return False
        if not self.wait_log("CliSocketServer] Started", 60, mark):
            fail("no shell port: " + self.log()[mark:][-1500:])
            return False
        self.ctl("back-display", "frame-rate", "30")
        return True

    def shell(self, line, linger=2):
        """One command over the TCP shell; the session is closed `linger` seconds after it."""
        r = subprocess.run(["timeout", "20", "nc", "-q", str(linger), "127.0.0.1",
                            str(self.telnet)],
                           input=(line + "\r\n").encode(), capture_output=True)
        return r.stdout.decode(errors="replace")

    def open_app(self, name):
        mark = len(self.log())
        self.shell('loader open "%s"' % name)
        if not self.wait_log("Starting %s" % name, 20, mark):
            fail("%s did not start: %s" % (name, self.log()[mark:][-1500:]))
            return None
        # Keys go to the application once the desktop's hand-over has ended.
        self.wait_log("Switch interaction finished", 5, mark)
        return mark

    def long_start(self):
        self.shell("input send InputKeyStart InputTypeLong", linger=0)

    def lines(self):
        """The lines the model's command line ran, oldest first."""
        return [line for line in self.ctl("coproc", "shell", "lines").split("\n") if line]

    def wait_lines(self, expected, seconds=20):
        """Polls until the model's last lines end with `expected`; the lines seen."""
        end = time.monotonic() + seconds
        got = []
        while time.monotonic() < end:
            got = self.lines()
            if got[-len(expected):] == expected:
                return got
            time.sleep(0.05)
        return got

    def expect(self, text, what, mark, seconds=20):
        if not self.wait_log(text, seconds, mark):
            fail("%s: no %r in the log: %s" % (what, text, self.log()[mark:][-1500:]))
            return False
        return True

    def back_mask(self):
        _, pixels = self.image("back")
        if pixels is None:
            return None
        rows = sim_harness.mask_rows(pixels, BACK_W, len(pixels) // BACK_W, lambda v: v >= 128)
        return [row[:GOLDEN_W] for row in rows]


def golden(dev, name, what):
    """The back display left of the status bar against golden/NAME: the same picture within 10 s
    (lit from half level)."""
    path = os.path.join(GOLDEN, name)
    if os.environ.get("VESK_UPDATE_GOLDEN") == "1":
        time.sleep(1)
        open(path, "w").write("\n".join(dev.back_mask()) + "\n")
        return
    want = open(path).read().split()
    got = None
    end = time.monotonic() + 10
    while time.monotonic() < end:
        got = dev.back_mask()
        if got == want:
            return
        time.sleep(0.05)
    fail("%s: the back display differs from %s:\n%s" % (what, name, "\n".join(got or [])))


def finish(dev):
    code = dev.stop()
    if os.environ.get("VESK_KEEP_LOG"):
        open(os.environ["VESK_KEEP_LOG"], "w").write(dev.log())
    if failures:
        print(dev.log()[-4000:])
    if code not in (0, -15):
        fail("the simulator ended with %s" % code)


# ---- The packet-error-rate tests.

WIFI_RX_BLOCK = ["wifi_rf_test", "set_power 127", "set_rate 6", "set_channel 1", "set_mode burst",
                 "rx 1000"]
BLE_DEFAULT_BLOCK = ["channel 0", "phy_rate 1", "payload_len 32", "payload_type 0", "mode 0",
                     "hopping 0", "tx_power 127", "tx"]


def shell_sessions(dev):
    """The sessions the model's command line has had so far."""
    m = re.search(r"sessions (\d+)", dev.ctl("coproc", "shell", "status"))
    return int(m.group(1)) if m else -1


def wifi_per(dev):
    mark = dev.open_app("WiFi PER Test")
    if mark is None:
        return
    # Another session holds the co-processor's command line: the start is refused on the screen.
    sessions = shell_sessions(dev)
    holder = subprocess.Popen(["timeout", "60", "nc", "127.0.0.1", str(dev.telnet)],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        holder.stdin.write(b"sl_cli\r\n")
        holder.stdin.flush()
        end = time.monotonic() + 20
        while time.monotonic() < end and shell_sessions(dev) == sessions:
            time.sleep(0.05)
        mark = len(dev.log())
        dev.long_start()
        dev.expect("[WifiPerTest] Co-processor busy", "WiFi PER with sl_cli in use", mark)
        dev.expect("[WifiPerTest] State: Stop\r\n", "WiFi PER with sl_cli in use", mark)
        # The co-processor's shell ends that session.
        released = len(dev.log())
        holder.stdin.write(b"exit\r")
        holder.stdin.flush()
        dev.expect("[CliIntercom] ProtocolDisconnect", "sl_cli's exit", released)
    finally:
        holder.stdin.close()
        holder.kill()
        holder.wait()

    # A run in Tx, which the co-processor's shell ends: the test stops.
    mark = len(dev.log())
    dev.long_start()
    block = ["wifi_rf_test", "set_power 127", "set_rate 6", "set_channel 1", "set_mode burst",
             "tx_start"]
    got = dev.wait_lines(block)
    if got[-len(block):] != block:
        fail("WiFi PER in Tx: the model ran %s" % got)
    dev.expect("[WifiPerTest] State: Running", "WiFi PER in Tx", mark)
    dev.ctl("coproc", "shell", "hangup")
    dev.expect("[WifiPerTest] Co-processor's command line lost", "WiFi PER hung up", mark)
    dev.expect("[WifiPerTest] State: Stop\r\n", "WiFi PER hung up", mark)

    # Mode (the second item) to Rx, then a run.
    dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    dev.expect("[WifiPerTest] Mode set: Rx", "WiFi PER's Mode", mark)
    mark = len(dev.log())
    dev.long_start()
    got = dev.wait_lines(WIFI_RX_BLOCK)
    if got[-len(WIFI_RX_BLOCK):] != WIFI_RX_BLOCK:
        fail("WiFi PER in Rx: the model ran %s" % got)
    dev.expect("[WifiPerTest] Start test", "WiFi PER in Rx", mark)
    dev.ctl("coproc", "shell", "per-counters", "wifi_rf:", "crc_pass_cnt:", "7", "rssi:", "-55",
            "crc_pass_cnt:", "5")
    dev.expect("[WifiPerTest] Status: Rssi -55 CrcFallCnt 0 CrcPassCnt 12", "WiFi PER's counters",
               mark)
    mark = len(dev.log())
    dev.ctl("key", "back", "tap")
    got = dev.wait_lines(["tx_stop", "exit"])
    if got[-2:] != ["tx_stop", "exit"]:
        fail("WiFi PER's stop: the model ran %s" % got)
    dev.expect("[WifiPerCli] End APP", "WiFi PER's stop", mark)
    dev.expect("[WifiPerTest] Stop test", "WiFi PER's stop", mark)
    dev.expect("[WifiPerTest] State: Stop\r\n", "WiFi PER's stop", mark)
    mark = len(dev.log())
    dev.ctl("key", "back", "tap")
    dev.expect("Application stopped", "WiFi PER's exit", mark)


def ble_per(dev):
    mark = dev.open_app("Ble PER Test")
    if mark is None:
        return
    golden(dev, "ble_per_first_screen_160x80.txt", "Ble PER's first screen")

    # A tool that never says "start_app:": the start fails after 5 s, back in Stop.
    dev.ctl("coproc", "shell", "tools-silent", "on")
    mark = len(dev.log())
    dev.long_start()
    dev.expect("[BlePerTest] Init test failed", "Ble PER with a silent tool", mark, 30)
    # Back in Stop once the session has ended.
    dev.expect("[BlePerTest] State: Stop\r\n", "Ble PER with a silent tool", mark, 10)
    dev.ctl("coproc", "shell", "tools-silent", "off")
    if dev.lines()[-2:] != ["ble_per_test", "stop"]:
        fail("Ble PER's failed start: the model ran %s" % dev.lines())

    # The defaults; the counters: tx_dones summed, rssi replaced.
    mark = len(dev.log())
    dev.long_start()
    block = ["ble_per_test"] + BLE_DEFAULT_BLOCK
    got = dev.wait_lines(block)
    if got[-len(block):] != block:
        fail("Ble PER's first run: the model ran %s" % got)
    dev.expect("[BlePerTest] Init test", "Ble PER's first run", mark)
    dev.ctl("coproc", "shell", "per-counters", "x", "tx_dones:", "12", "rssi:", "-60",
            "bogus:", "5", "tx_dones:", "12", "rssi:", "-60")
    dev.expect("[BlePerTest] Status: TxDones 24 Rssi -60 CrcFallCnt 0 CrcPassCnt 0",
               "Ble PER's counters", mark)
    golden(dev, "ble_per_running_160x80.txt", "Ble PER running")
    mark = len(dev.log())
    dev.ctl("key", "back", "tap")
    dev.expect("[BlePerTest] Stop test", "Ble PER's stop", mark)
    dev.expect("[BlePerTest] State: Stop\r\n", "Ble PER's stop", mark)
    if dev.lines()[-1:] != ["stop"]:
        fail("Ble PER's stop: the model ran %s" % dev.lines())

    # Channel (the fourth item) to 2480, Power (the fifth) one down and back to Max Power.
    mark = len(dev.log())
    for _ in range(3):
        dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    for _ in range(39):
        dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    dev.expect("[BlePerTest] Channel set: 2480", "Ble PER's Channel", mark)
    dev.expect("[BlePerTest] Channel value: 39", "Ble PER's Channel", mark)
    dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    dev.ctl("encoder", "-1")
    dev.ctl("encoder", "1")
    dev.ctl("key", "ok", "tap")
    dev.expect("[BlePerTest] Power set: Max Power", "Ble PER's Power", mark)
    dev.expect("[BlePerTest] Power value: 127", "Ble PER's Power", mark)
    mark = len(dev.log())
    dev.long_start()
    block = ["channel 39", "phy_rate 1", "payload_len 32", "payload_type 0", "mode 0",
             "hopping 0", "tx_power 127", "tx"]
    got = dev.wait_lines(block)
    if got[-len(block):] != block:
        fail("Ble PER's second run: the model ran %s" % got)
    dev.expect("[BlePerTest] Start test", "Ble PER's second run", mark)

    # Two quick Backs while running: the test stops, the second one ends it (or is ignored);
    # the device restarts at the end either way.
    mark = len(dev.log())
    dev.ctl("key", "back", "taps", "2", "30")
    dev.expect("[BlePerTest] Stop test", "two quick Backs", mark)
    if not dev.wait_log("[BlePerTest] Exit test", 5, mark):
        dev.ctl("key", "back", "tap")
    dev.expect("[BlePerTest] Exit test", "Ble PER's exit", mark)
    dev.expect("[BlePerCli] End APP", "Ble PER's exit", mark)
    dev.expect("[BlePerCli] Send: exit", "Ble PER's exit", mark)
    if dev.boot(mark):
        log = dev.log()[mark:]
        if "Crash" in log or "crash" in log:
            fail("Ble PER's end crashed: " + log[-2000:])


def per(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        wifi_per(dev)
        ble_per(dev)
    finally:
        finish(dev)


# ---- The throughput test and the HTTPS test.

WIFI_SETTINGS = ('{"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":"labpass-7f3e",'
                 '"security":"wpa2"},"ip_config":{"management":"DHCP","type":"v4","ipv4":'
                 '{"address":"192.168.77.256","mask":"255.255.255.0"}}}}')
PKI = ("set -e; k() { openssl ecparam -name prime256v1 -genkey -noout -out $1; };"
       " k root.key; openssl req -new -x509 -key root.key -subj /CN=Root -days 30 -out root.pem;"
       " leaf() { k $1.key; openssl req -new -key $1.key -subj /CN=$1 -out $1.csr;"
       " printf 'subjectAltName=%s\\n' \"$2\" > $1.ext; openssl x509 -req -in $1.csr -CA root.pem"
       " -CAkey root.key -CAcreateserial -days 30 -extfile $1.ext -out $1.pem 2>/dev/null; };"
       " leaf host IP:192.168.77.2; leaf other DNS:other.test; mkdir www")


def wifi_status(dev):
    return dev.ctl("wifi", "status")


def adaptive(dev):
    # Wi-Fi down (the access point's signal lost): the screen asks for a network.
    mark = len(dev.log())
    dev.ctl("wifi", "ap", "signal", "LabNet", "lost")
    dev.expect("[WifiSrv] State: Reconnecting", "the signal lost", mark, 30)
    mark = dev.open_app("WiFi Adaptive Test")
    if mark is None:
        return
    dev.long_start()
    mark_back = len(dev.log())
    dev.ctl("key", "back", "tap")
    dev.expect("Application stopped", "WiFi Adaptive's exit", mark_back)
    if "Hold Start" in dev.log()[mark:] or "Worker started" in dev.log()[mark:]:
        fail("WiFi Adaptive with Wi-Fi down offered a target")

    # Joined again: the target shown; nothing before the long Start.
    mark = len(dev.log())
    dev.ctl("wifi", "ap", "signal", "LabNet", "back")
    dev.expect("[WifiSrv] State: Connected", "the signal back", mark, 60)
    mark = dev.open_app("WiFi Adaptive Test")
    if mark is None:
        return
    dev.expect("[WifiAdaptiveTest] Hold Start to send to 192.168.77.50:5000", "WiFi Adaptive", mark)
    if "udp 192.168.77.50:5000" in wifi_status(dev):
        fail("WiFi Adaptive sent before the confirmation")
    dev.long_start()
    dev.expect("[WifiAdaptiveTest] Worker started", "WiFi Adaptive's start", mark)
    end = time.monotonic() + 30
    refused = 0
    status = ""
    while time.monotonic() < end:
        status = wifi_status(dev)
        m = re.search(r"refused udp 192\.168\.77\.50:5000 (\d+)", status)
        refused = int(m.group(1)) if m else 0
        if refused >= 20:
            break
        time.sleep(0.1)
    if refused < 20:
        fail("WiFi Adaptive: no datagrams refused at the link: " + status)
    if "passed udp 192.168.77.50:5000" in status:
        fail("WiFi Adaptive: datagrams left the machine: " + status)
    # 977 bytes of data in UDP (8), IPv4 (20) and Ethernet (14) headers.
    if "last-size udp 192.168.77.50:5000 1019" not in status:
        fail("WiFi Adaptive: not 977-byte datagrams: " + status)
    mark = len(dev.log())
    dev.ctl("key", "back", "tap")
    dev.expect("[WifiAdaptiveTest] Worker stopped", "WiFi Adaptive's stop", mark)
    dev.expect("Application stopped", "WiFi Adaptive's exit", mark)
    before = re.search(r"refused udp 192\.168\.77\.50:5000 (\d+)", wifi_status(dev)).group(1)
    time.sleep(0.5)
    after = re.search(r"refused udp 192\.168\.77\.50:5000 (\d+)", wifi_status(dev)).group(1)
    if before != after:
        fail("WiFi Adaptive went on sending after Back: %s then %s" % (before, after))


def s_server(work, cert):
    return subprocess.Popen(["openssl", "s_server", "-accept",
                             "127.0.0.1:%d" % HTTPS_PORT, "-tls1_3", "-WWW", "-cert",
                             cert + ".pem", "-key", cert + ".key"],
                            cwd=os.path.join(work, "pki", "www"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_listening(server):
    """Until the server takes connections (bounded); false when it ended or never did."""
    end = time.monotonic() + 20
    while time.monotonic() < end and server.poll() is None:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", HTTPS_PORT)) == 0:
                return True
        time.sleep(0.05)
    fail("the TLS server on port %d did not start" % HTTPS_PORT)
    return False


def stop_server(server):
    server.terminate()
    try:
        server.wait(10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def https(dev, work):
    # No bundle on the card yet.
    server = s_server(work, "../host")
    try:
        if not wait_listening(server):
            return
        mark = dev.open_app("HTTPS Test")
        if mark is None:
            return
        dev.expect("[HttpsTest] Failed to read CA bundle from /ext/apps_assets/ca/cacert.pem",
                   "HTTPS without the bundle", mark)
        dev.expect("Application stopped", "HTTPS without the bundle", mark)
        out = dev.shell("storage copy /ext/apps_assets/ca/parked.pem /ext/apps_assets/ca/cacert.pem")
        mark = dev.open_app("HTTPS Test")
        if mark is None:
            return
        if not dev.expect("[HttpsTest] TLS handshake successful", "HTTPS", mark):
            print("storage copy said: " + out)
        # s_server -WWW answers "/" with a text naming the file it could not open.
        dev.expect("[HttpsTest] Data received: HTTP/1.0 200 ok\r\nContent-type: text/plain",
                   "HTTPS", mark)
        dev.expect("Error opening ''", "HTTPS's page", mark)
        dev.expect("Application stopped", "HTTPS", mark)
    finally:
        stop_server(server)
    # A server whose certificate names another host.
    server = s_server(work, "../other")
    try:
        if not wait_listening(server):
            return
        mark = dev.open_app("HTTPS Test")
        if mark is None:
            return
        dev.expect("[HttpsTest] Error occurred: TLS handshake failed", "HTTPS for another name",
                   mark)
        if "TLS handshake successful" in dev.log()[mark:]:
            fail("HTTPS accepted a certificate for another name")
    finally:
        stop_server(server)


def net(work):
    pki = os.path.join(work, "pki")
    os.makedirs(pki)
    subprocess.run(["sh", "-c", PKI], cwd=pki, check=True, capture_output=True)
    root = open(os.path.join(pki, "root.pem")).read()
    dev = Device(work, {"apps_data/wifi/settings.json": WIFI_SETTINGS, "apps_assets/ca/parked.pem": root},
                 ("--wifi-ap=LabNet,wpa2,labpass-7f3e", "--wifi-host-ports=%d" % HTTPS_PORT))
    try:
        if not dev.boot():
            return
        dev.expect("IPv4 address:\t192.168.77.15", "the Wi-Fi join at boot", 0, 60)
        https(dev, work)
        adaptive(dev)
    finally:
        finish(dev)


CASES = {"per": per, "net": net}


def main():
    work = tempfile.mkdtemp(prefix="radio_apps_sim_")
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
