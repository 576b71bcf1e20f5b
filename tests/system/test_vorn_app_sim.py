#!/usr/bin/env python3
"""The focus timer application on the simulator, driven from outside with simctl and the timer's
HTTP routes, judged on the panels' pictures against the asset pack's files and the GUI library's
renderings of the texts (vorn_text_reference), on the status lights, the log and audio.wav.

    test_vorn_app_sim.py CASE FIRMWARE_HOST SIMCTL MKIMAGE ASSET_PACK_DIR TEXT_REFERENCE

Every case starts from a fresh card (the asset pack and the power-on marker) on the board's own
clock. Cases:
  start   the Start scene's pictures at the timer position; Ok: the Overview's lengths, then the
          Timer scene with "20:00" and "19:59" on the card and the Work lights; Start pauses
          ("PAUSED", lights off, the snapshot paused) and resumes; the encoder adds time.
  hour    a Simple profile of 60 minutes with a theme whose background ends in ".json" (refused:
          "Setting default theme"): "1:00:00" then "59:59"; the run moved to 6 s before
          its end (the timer counts the board's tick, so a calendar jump does not move a run: a
          snapshot from outside does): the countdown's ticks at 3, 2 and 1 s and its finish at 0,
          one second apart, then Finish and its sound; Start there ends the run (NOT_STARTED) at
          Start.
  custom  the custom position (Infinite, work-only display): no footer on the card, and the front
          display dark while paused.
  remote  a running snapshot from outside while the switch is at Settings brings the timer up in
          its timer mode without a Start; Back stops the run and ends the application.
  hangs   50 taps while the scene changes, and a run adopted six hours after it was captured
          (the calendar jumped), caught up across all its autostarted intervals in one burst of
          events: the GUI keeps drawing, the timer's routes keep answering, the run ends at Finish.

Every wait is a bounded loop of short polls of the log, the control channel or the HTTP API.
"""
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
from sim_harness import find_rows, free_port, lit_mask, mask_rows  # noqa: E402

CASE, SIM, SIMCTL, MKIMAGE, PACK, REFERENCE = sys.argv[1:7]
LOGO = "/ext/apps_assets/vorn/animations/start_logo_vorn_41x16.anim"
START_MENU = "/ext/apps_assets/shared/animations/start_menu_31x16.anim"
HEADER = "/ext/apps_assets/vorn/images/header_vorn_41x16.bin"
SOUNDS = "/ext/apps_assets/vorn/sounds/"
CARD_FOOTER = (0, 55, 148, 80)  # the card's footer row on the back glass, left of the status bar

failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def bright(value):
    return (max(value) if isinstance(value, tuple) else value) >= 128


def dark(value):
    return not bright(value)


class Device(sim_harness.Sim):
    """A booted simulator on a fresh card, its HTTP port and the texts to look for."""

    def __init__(self, work):
        state = os.path.join(work, "state")
        ext = os.path.join(work, "ext")
        os.makedirs(state)
        shutil.copytree(os.path.join(PACK, "ext"), ext)
        os.makedirs(os.path.join(ext, "apps_data", "power_on"))
        open(os.path.join(ext, "apps_data", "power_on", "done.txt"), "w").write("1")
        # A theme whose background is not one a theme may have.
        theme = os.path.join(ext, "apps_assets", "vorn", "themes", "json_bg")
        os.makedirs(theme)
        open(os.path.join(theme, "bg.json"), "w").write("{}")
        open(os.path.join(theme, "theme.json"), "w").write(
            '{"bg_path": "/ext/apps_assets/vorn/themes/json_bg/bg.json"}')
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        self.port = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--http-port=%d" % self.port,
                         "--telnet-port=%d" % free_port())
        texts = os.path.join(work, "texts.txt")
        subprocess.run([REFERENCE, texts], check=True)
        self.texts = sim_harness.read_texts(texts)
        self.link = None

    def ctl(self, *args):
        # One connection for the whole run: the panels are polled many times a second.
        if self.link is None:
            try:
                self.link = sim_harness.ControlLink(self.state)
            except OSError:
                return ""
        return self.link.request(*args)

    def stop(self):
        if self.link is not None:
            self.link.close()
            self.link = None
        return super().stop()

    def boot(self):
        if not self.wait_log("Starting application 'back_display_test'"):
            fail("no boot: " + self.log()[-1500:])
            return False
        self.ctl("back-display", "frame-rate", "30")
        return True

    def http(self, method, path, body=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path),
                                         data=body.encode() if body else None, method=method)
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return json.loads(reply.read().decode())
        except (OSError, ValueError) as e:
            return {"error": str(e)}

    def snapshot(self):
        return self.http("GET", "/api/vorn/snapshot").get("snapshot", {})

    def rtc_ms(self):
        """The calendar's timestamp in milliseconds."""
        return int(float(self.ctl("rtc", "status").split("timestamp")[1].split()[0]) * 1000)

    def rows(self, panel, lit):
        _, pixels = self.image(panel)
        if pixels is None:
            return None
        width = 72 if panel == "front" else 160
        return mask_rows(pixels, width, len(pixels) // width, lit)

    def wait_text(self, panel, name, lit, area=None, seconds=10):
        """Polls the panel until the reference text shows in it (lit as `lit` says)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            rows = self.rows(panel, lit)
            if rows is not None and find_rows(rows, self.texts[name], area) is not None:
                return True
            time.sleep(0.01)
        return False

    def wait_texts(self, panel, names, lit, seconds=10):
        """Polls the panel until each of the reference texts has shown in it; those that did
        not."""
        missing = set(names)
        end = time.monotonic() + seconds
        while missing and time.monotonic() < end:
            rows = self.rows(panel, lit)
            if rows is not None:
                missing = {n for n in missing if find_rows(rows, self.texts[n]) is None}
            time.sleep(0.01)
        return missing

    def wait_lights(self, words, seconds=10):
        for _ in range(int(seconds * 20)):
            if words in self.ctl("lights"):
                return True
            time.sleep(0.05)
        return False

    def wait_snapshot(self, test, seconds=10):
        for _ in range(int(seconds * 10)):
            snapshot = self.snapshot()
            if test(snapshot):
                return snapshot
            time.sleep(0.1)
        return None


def frames_of(path, section):
    width, height, images = sim_harness.anim_section_frames(PACK, path, section)
    return width, {lit_mask(p, width, height) for p in images}


def region_mask(pixels, x0, width):
    return "\n".join("".join("#" if sim_harness.any_lit(pixels[y * 72 + x]) else "."
                             for x in range(x0, x0 + width)) for y in range(16))


def start_scene_shows(dev):
    """The front has the logo left and the menu's first item right; the back has the header
    image, "Start" selected and "Setup"."""
    logo_width, logos = frames_of(LOGO, "default")
    _, items = frames_of(START_MENU, "item-0")
    front = False
    for _ in range(100):
        _, pixels = dev.image("front")
        if pixels is not None and region_mask(pixels, 0, logo_width) in logos and \
                region_mask(pixels, logo_width, 72 - logo_width) in items:
            front = True
            break
        time.sleep(0.05)
    if not front:
        fail("the front does not show the start logo and the menu's item-0")
    width, height, header = sim_harness.bin_image(PACK, HEADER)
    header_rows = mask_rows(header, width, height, bright)
    for _ in range(100):
        rows = dev.rows("back", bright)
        if rows is not None and find_rows(rows, header_rows, (0, 0, 80, 22)) is not None:
            break
        time.sleep(0.05)
    else:
        fail("the back's navigation bar does not show " + HEADER)
    if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
        fail("the back menu's \"Start\" is not selected (dark on light)")
    if not dev.wait_text("back", "menu_setup", bright, (0, 35, 148, 80)):
        fail("the back menu has no \"Setup\"")


def put_profile(dev, timer_settings, slot="vorn", look=None):
    look = look or {"theme": "vorn", "show_work_phase_only": False, "trigger_smart_home": False}
    profile = {"sort_order": -1, "title": slot,
               "id": "00000000-0000-0000-0000-00000000000%d" % (0 if slot == "vorn" else 1),
               "timer_settings": timer_settings, "vorn_bar_settings": look,
               "profile_timestamp_ms": 1767225600000 + 1000}
    reply = dev.http("PUT", "/api/vorn/profiles/" + slot, json.dumps(profile))
    if reply.get("result") != "OK":
        fail("profile refused: %s" % reply)


def put_snapshot(dev, inner, timestamp_ms):
    inner = dict(inner, card_id="00000000-0000-0000-0000-000000000000", is_paused=False)
    inner["vorn_bar_settings"] = {"theme": "vorn", "show_work_phase_only": False,
                                  "trigger_smart_home": False}
    reply = dev.http("PUT", "/api/vorn/snapshot",
                     json.dumps({"snapshot": inner, "snapshot_timestamp_ms": timestamp_ms}))
    if reply.get("result") != "OK":
        fail("snapshot refused: %s" % reply)


def start(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        dev.ctl("switch", "0")
        if not dev.wait_log("Starting application 'vorn' with no args"):
            return fail("no timer application at the timer position")
        start_scene_shows(dev)

        dev.ctl("key", "ok", "tap")
        missing = dev.wait_texts("front", ["overview_work", "overview_20m", "overview_rest",
                                           "overview_5m"], bright, seconds=4)
        if missing:
            fail("the overview does not show %s" % sorted(missing))
        if not dev.wait_text("back", "card_20_00", dark, CARD_FOOTER):
            fail("the card does not show \"20:00\"")
        if not dev.wait_text("back", "card_19_59", dark, CARD_FOOTER, seconds=4):
            fail("the card does not show \"19:59\" a second later")
        if not dev.wait_lights("preset 1 color 960000"):
            fail("the lights are not the Work colour: " + dev.ctl("lights"))

        dev.ctl("key", "start", "tap")
        if not dev.wait_text("front", "paused", bright, seconds=5):
            fail("no \"PAUSED\" on the front")
        if not dev.wait_lights("preset 0"):
            fail("the lights are not off while paused: " + dev.ctl("lights"))
        if dev.wait_snapshot(lambda s: s.get("is_paused") is True) is None:
            fail("the snapshot is not paused: %s" % dev.snapshot())
        dev.ctl("key", "start", "tap")
        running = dev.wait_snapshot(lambda s: s.get("is_paused") is False)
        if running is None:
            return fail("a second Start did not resume")
        if not dev.wait_lights("preset 1 color 960000"):
            fail("the Work lights did not come back")
        mark = len(dev.log())
        before = running.get("current_interval_time_left_ms", 0)
        dev.ctl("encoder", "1")
        if not dev.wait_log("Interval override", 10, mark):
            fail("the encoder added no time")
        after = dev.snapshot().get("current_interval_time_left_ms", 0)
        if not (after > before - 2000 and after % 300000 < 3000):
            fail("the time left did not go up to the next 5 minutes: %d -> %d" % (before, after))
    finally:
        dev.stop()


def sound_lines(log, since):
    """(board ms, file) of each sound the application played after `since`."""
    out = []
    for line in log[since:].splitlines():
        if "[Vorn] Playing " in line:
            out.append((int(line.split()[0]), line.split("Playing ")[1].strip()))
    return out


def tone_classes(wav_path):
    """The tones in the WAV file in order, as the notes they are nearest to (a note heard twice
    in a row, or split by an underrun, counts once), with the milliseconds of each."""
    import wave
    with wave.open(wav_path) as w:
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    samples = [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]
    notes = (660, 880, 1000, 1320)
    out = []
    # Windows of 10 ms, each by the zero crossings of its loud part (a tone's edge may fall
    # inside one); silent windows are left out.
    step = rate // 100
    for at in range(0, len(samples) - step, step):
        part = samples[at:at + step]
        loud = [i for i, v in enumerate(part) if abs(v) >= 500]
        if len(loud) < step // 3:
            continue
        part = part[loud[0]:loud[-1] + 1]
        crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
        hertz = crossings * rate / 2 / len(part)
        note = min(notes, key=lambda n: abs(n - hertz))
        if out and out[-1][0] == note:
            out[-1][1] += 10
        else:
            out.append([note, 10])
    # A single window may hold the end of one sound and the start of the next: left out.
    merged = []
    for note, ms in out:
        if ms <= 10:
            continue
        if merged and merged[-1][0] == note:
            merged[-1][1] += ms
        else:
            merged.append([note, ms])
    return merged


def hour(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        put_profile(dev, {"type": "SIMPLE", "total_time_ms": 3600000},
                    look={"theme": "json_bg", "show_work_phase_only": False,
                          "trigger_smart_home": False})
        dev.ctl("switch", "0")
        if not dev.wait_log("Starting application 'vorn' with no args"):
            return fail("no timer application")
        if not dev.wait_log("[Vorn] Setting default theme"):
            fail("a theme with a \".json\" background was not refused for the default")
        if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
            return fail("no Start scene")
        dev.ctl("key", "ok", "tap")
        if not dev.wait_text("back", "card_1_00_00", dark, CARD_FOOTER):
            fail("the card does not show \"1:00:00\"")
        if not dev.wait_text("back", "card_59_59", dark, CARD_FOOTER, seconds=4):
            fail("the card does not show \"59:59\"")
        mark = len(dev.log())
        put_snapshot(dev, {"type": "SIMPLE", "time_left_ms": 6000}, dev.rtc_ms())
        if not dev.wait_log("Playing " + SOUNDS + "session_completed.snd", 20, mark):
            return fail("Finish did not play its sound: " + dev.log()[mark:][-2000:])
        played = sound_lines(dev.log(), mark)
        names = [os.path.basename(p) for _, p in played]
        want = ["countdown_tick.snd"] * 3 + ["countdown_finish.snd", "session_completed.snd"]
        if names != want:
            fail("the sounds were %s" % names)
        else:
            # Each within half a second of its second (the application's thread may be late
            # by a loaded host's turn; the service's count is not).
            offsets = [t - played[0][0] for t, _ in played[:4]]
            if any(abs(o - 1000 * k) > 500 for k, o in enumerate(offsets)):
                fail("the countdown's sounds were not a second apart: %s" % offsets)
        dev.ctl("key", "start", "tap")
        if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
            fail("Start at Finish did not end the run: %s" % dev.snapshot())
        if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
            fail("Start at Finish did not go back to Start")
        dev.ctl("power", "off")
        dev.proc.wait(30)
        # The three ticks of 60 ms (the file holds no silence between sounds but the output's
        # last half buffer), then the finish tone, then the session's sound (its first note: the
        # power goes off soon after).
        heard = tone_classes(os.path.join(dev.state, "audio.wav"))
        if [n for n, _ in heard][:3] != [1000, 1320, 660] or \
                not 150 <= heard[0][1] <= 300 or not 120 <= heard[1][1] <= 300:
            fail("audio.wav does not hold three ticks, the finish tone and the session's "
                 "notes: %s" % heard)
    finally:
        dev.stop()


def custom(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        dev.ctl("switch", "1")
        if not dev.wait_log("Starting application 'vorn' with args 'custom'"):
            return fail("no timer application at the custom position")
        if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
            return fail("no Start scene")
        dev.ctl("key", "ok", "tap")
        if dev.wait_snapshot(lambda s: s.get("type") == "INFINITE") is None:
            return fail("no Infinite run: %s" % dev.snapshot())
        time.sleep(0.5)  # the card's footer would have its first time by now
        rows = dev.rows("back", dark)
        footer = [r[20:128] for r in rows[62:76]] if rows else []
        if not rows or any("#" in r for r in footer):
            fail("the card shows a footer in Infinite mode")
        dev.ctl("key", "start", "tap")
        black = False
        for _ in range(100):
            _, pixels = dev.image("front")
            if pixels is not None and not any(sim_harness.any_lit(p) for p in pixels):
                black = True
                break
            time.sleep(0.05)
        if not black:
            fail("the front is not dark while paused with the work-only display")
    finally:
        dev.stop()


def remote(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        dev.ctl("switch", "4")
        if not dev.wait_log("Starting application 'settings_menu'"):
            return fail("no settings at the settings position")
        now = dev.rtc_ms()
        mark = len(dev.log())
        put_snapshot(dev, {"type": "SIMPLE", "time_left_ms": 600000}, now)
        if not dev.wait_log("Starting application 'vorn' with args 'timer'", 10, mark):
            return fail("the snapshot did not bring the timer up: " + dev.log()[mark:][-1500:])
        if not dev.wait_text("back", "card_09_59", dark, CARD_FOOTER):
            fail("the Timer scene does not count the adopted run down (\"09:59\")")
        if "[VornTimer] Starting" in dev.log()[mark:]:
            fail("the application sent Start for a run that came from outside")
        time.sleep(0.5)
        dev.ctl("key", "back", "tap")
        if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
            fail("Back did not stop the run")
        if not dev.wait_log("Starting application 'settings_menu'", 10, mark):
            fail("the application did not end back to the switch's application")
    finally:
        dev.stop()


def alive(dev, what):
    """The GUI still draws (the front's count of changes moves) and the routes answer."""
    first, _ = dev.image("front")
    moved = False
    for _ in range(60):
        count, _ = dev.image("front")
        if count != first:
            moved = True
            break
        time.sleep(0.05)
    if not moved:
        fail("the front stopped changing after " + what)
    if "snapshot" not in dev.http("GET", "/api/vorn/snapshot"):
        fail("the snapshot route did not answer after " + what)


def hangs(work):
    dev = Device(work)
    try:
        if not dev.boot():
            return
        put_profile(dev, {"type": "INTERVAL", "interval_work_ms": 300000,
                          "interval_rest_ms": 300000, "interval_work_cycles_count": 35,
                          "is_autostart_enabled": True})
        dev.ctl("switch", "0")
        if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
            return fail("no Start scene")
        # Ok at Start, at the overview and then in the Timer scene, where each skips an interval.
        dev.ctl("key", "ok", "taps", "50", "10")
        alive(dev, "50 taps during the scene change")
        for _ in range(100):
            if dev.log().count("InputKeyOk InputTypeShort") >= 50:
                break
            time.sleep(0.1)
        if dev.wait_snapshot(lambda s: s.get("type") == "INTERVAL") is None:
            return fail("no Interval run after the taps: %s" % dev.snapshot())
        time.sleep(0.5)  # the last skip's snapshot
        reply = dev.http("GET", "/api/vorn/snapshot")
        captured = max(dev.rtc_ms(), reply.get("snapshot_timestamp_ms", 0))
        dev.ctl("rtc", "jump", str(6 * 3600))
        mark = len(dev.log())
        put_snapshot(dev, {"type": "INTERVAL", "current_interval": 0,
                           "current_interval_time_total_ms": 300000,
                           "current_interval_time_left_ms": 300000,
                           "interval_settings": {"type": "INTERVAL", "interval_work_ms": 300000,
                                                 "interval_rest_ms": 300000,
                                                 "interval_work_cycles_count": 35,
                                                 "is_autostart_enabled": True}}, captured + 1000)
        if not dev.wait_log("Adopted snapshot", 10, mark):
            fail("the old run was not adopted: " + dev.log()[mark:][-1500:])
        # Its 69 intervals of 5 minutes ended an hour ago: caught up to the end, to Finish.
        if not dev.wait_log("Playing " + SOUNDS + "session_completed.snd", 20, mark):
            fail("the caught-up run did not end at Finish: " + dev.log()[mark:][-1500:])
        alive(dev, "a run caught up across its 69 intervals")
        if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
            fail("the caught-up run did not end: %s" % dev.snapshot())
        if dev.proc.poll() is not None:
            fail("the simulator ended: " + dev.log()[-1500:])
    finally:
        dev.stop()


def main():
    work = tempfile.mkdtemp(prefix="vorn_app_sim_")
    try:
        {"start": start, "hour": hour, "custom": custom, "remote": remote,
         "hangs": hangs}[CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
