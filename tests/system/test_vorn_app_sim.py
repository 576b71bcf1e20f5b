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
          "Setting default theme"): "1:00:00" then "59:59", Ok skipping nothing; the run moved to 6 s before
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
  interval  an Interval run of 5/5 minutes x 2 in demo mode (14 s an interval) without autostart
          through its whole flow: Timer (work), Progress ("1/2", the bars, the Work lights), Next
          ("REST" in green), Start, Timer (rest), Progress ("1/1"), Next ("VORN" in red), Start,
          Timer (work), Ending (the summary lights, the ending animation plays once), Finish; the
          snapshot follows each step.
  setup   the set-up scenes: the menu and the timer set-up's breadcrumbs, Mode Simple and Time 30
          stored on leaving (the profile's route, and the slot file after power-off); a run that
          comes in while the timer set-up is shown brings up the timer and stores nothing; the
          smart-home switch stored when the mode switch ends the application.
  setup_theme  the theme picker over prepared theme folders: the default theme, then exactly the
          readable ones in the card's order (a broken theme.json, one without it, a background
          ending in ".json" and a 65-byte name left out, a 64-byte name offered), each background
          between the arrows; the choice stored in the slot and used by the Timer scene; the
          broken theme.json unchanged.
  interval_keys  Ok skips while running and does nothing while paused; Back in Progress keeps
          the run waiting and a later Start resumes it; Back in Next stops it; a run that stops
          from outside while Progress or Next is shown returns the application to Start; Ending
          without its animation's file goes on to Finish after the summary, and short Start
          there goes on at once. Runs are brought near the end of an
          interval by snapshots from outside.

Every wait is a bounded loop of short polls of the log, the control channel or the HTTP API.
"""
import json
import os
import shutil
import struct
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


class Device(sim_harness.LinkedSim):
    """A booted simulator on a fresh card, its HTTP port and the texts to look for."""

    def __init__(self, work, demo_slot=None, missing=(), folders=(), puts=()):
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
        for path in missing:
            os.remove(os.path.join(ext, path[len("/ext/"):]))
        if demo_slot is not None:
            # The vorn slot's file with demo mode on (the profile's routes do not carry it).
            folder = os.path.join(ext, "apps_data", "vorn_timer")
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, "settings_vorn.json"), "w").write(json.dumps(demo_slot))
        for folder in folders:
            os.makedirs(os.path.join(ext, folder[len("/ext/"):]))
        subprocess.run([MKIMAGE, "--size", "512M", "--bkp", os.path.join(PACK, "bkp"), "--ext",
                        ext, os.path.join(state, "emmc.img")], check=True, capture_output=True)
        # Files put onto the made card (their folders made above), as an upload would leave them.
        for at, (path, data) in enumerate(puts):
            host = os.path.join(work, "put_%d" % at)
            open(host, "wb").write(data)
            subprocess.run([MKIMAGE, "put", os.path.join(state, "emmc.img"), host,
                            "1:/" + path[len("/ext/"):]], check=True, capture_output=True)
        self.port = free_port()
        super().__init__(SIM, SIMCTL, state, "--network=user", "--http-port=%d" % self.port,
                         "--telnet-port=%d" % free_port())
        texts = os.path.join(work, "texts.txt")
        subprocess.run([REFERENCE, texts], check=True)
        self.texts = sim_harness.read_texts(texts)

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

    def snapshot_timestamp(self):
        return self.http("GET", "/api/vorn/snapshot").get("snapshot_timestamp_ms", 0)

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
        # Ok skips only in Interval mode.
        mark = len(dev.log())
        dev.ctl("key", "ok", "tap")
        dev.wait_log("InputKeyOk InputTypeShort", 5, mark)
        time.sleep(0.3)
        if "[VornTimer] Skipped" in dev.log()[mark:] or dev.snapshot().get("type") != "SIMPLE":
            fail("Ok skipped in Simple mode: %s" % dev.snapshot())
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


INTERVAL_2 = {"type": "INTERVAL", "interval_work_ms": 300000, "interval_rest_ms": 300000,
              "interval_work_cycles_count": 2, "is_autostart_enabled": False}
ENDING = "/ext/apps_assets/vorn/animations/vorn_ending_72x16.anim"
TOP = (0, 0, 72, 11)  # the counter and the Next scene's row, above the bars


def demo_slot():
    """The vorn slot's settings file: Interval 5/5 min x 2 without autostart, demo mode on."""
    return {"version": 1, "values": {
        "profile": {"app_config": {"theme_name": "vorn", "is_smart_home_enabled": False,
                                   "is_show_work_only_enabled": False},
                    "timer_config": json.dumps(INTERVAL_2),
                    "metadata": {"sort_order": -1, "title": "vorn",
                                 "id": "00000000-0000-0000-0000-000000000000"},
                    "timestamp_ms": "0"},
        "is_demo_mode_enabled": True}}


def front_pixels_of(dev, name, area=TOP):
    """The colours of the front's lit pixels inside the reference text where it shows, or None."""
    _, pixels = dev.image("front")
    if pixels is None:
        return None
    rows = mask_rows(pixels, 72, 16, bright)
    at = find_rows(rows, dev.texts[name], area)
    if at is None:
        return None
    x0, y0 = at
    pattern = dev.texts[name]
    return [pixels[(y0 + y) * 72 + x0 + x] for y in range(len(pattern))
            for x in range(len(pattern[0])) if pattern[y][x] == "#"]


def wait_front_text(dev, name, seconds=10, area=TOP):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        lit = front_pixels_of(dev, name, area)
        if lit:
            return lit
        time.sleep(0.01)
    return None


def bars_lit(dev, x0, x1, colour_ok, seconds=5):
    """Waits until the bottom three rows between x0 and x1 are lit in the colour."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        _, pixels = dev.image("front")
        if pixels is not None:
            cells = [pixels[y * 72 + x] for y in range(13, 16) for x in range(x0, x1)]
            if all(sim_harness.any_lit(p) and colour_ok(p) for p in cells):
                return True
        time.sleep(0.02)
    return False


def reddish(p):
    b, g, r = p
    return r > 2 * g and r > 2 * b


def greenish(p):
    b, g, r = p
    return g > 2 * r and g >= b


def summary_row(pixels, colour_ok=lambda p: True):
    """Whether the front shows the summary's row alone: its middle line lit across (in the
    colour), the rows above and below it dark."""
    middle = [pixels[8 * 72 + x] for x in range(2, 70)]
    edges = [pixels[y * 72 + x] for y in (0, 1, 14, 15) for x in range(72)]
    return all(colour_ok(p) and sim_harness.any_lit(p) for p in middle) and \
        not any(sim_harness.any_lit(p) for p in edges)


def check_progress(dev, counter, lights, what):
    if wait_front_text(dev, counter, seconds=25) is None:
        fail("%s: no Progress with \"%s\" at the top: %s" % (what, counter, dev.log()[-1500:]))
        return False
    if not dev.wait_lights(lights, 3):
        fail("%s: the lights are not \"%s\" in Progress: %s" % (what, lights, dev.ctl("lights")))
    return True


def check_next(dev, name, colour_ok, what):
    lit = wait_front_text(dev, name, seconds=5)
    if lit is None:
        fail("%s: no Next with \"%s\"" % (what, name))
        return False
    if not all(colour_ok(p) for p in lit if max(p) >= 200):
        fail("%s: \"%s\" is not in its colour: %s" % (what, name, sorted(set(lit))[:6]))
    if front_pixels_of(dev, "next_start") is None:
        fail("%s: no \"Start\" before the arrow" % what)
    return True


def snapshot_at(dev, index, running):
    """Waits for the snapshot of the interval `index`, running or waiting for a Start."""
    def test(s):
        return s.get("type") == "INTERVAL" and s.get("current_interval") == index and \
            s.get("is_paused") is (not running)
    return dev.wait_snapshot(test, 5)


def interval(work):
    dev = Device(work, demo_slot())
    try:
        if not dev.boot():
            return
        put_profile(dev, INTERVAL_2)
        dev.ctl("switch", "0")
        if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
            return fail("no Start scene")
        dev.ctl("key", "ok", "tap")
        if dev.wait_texts("front", ["overview_5m"], bright, seconds=4):
            fail("the overview does not show \"5m\"")
        if snapshot_at(dev, 0, True) is None:
            return fail("no work interval running: %s" % dev.snapshot())
        if not check_progress(dev, "progress_1_2", "preset 1 color 960000", "work done"):
            return
        # Two cycles: the work bar 31 px, lit red once its cover has gone; the rest bar grey.
        if not bars_lit(dev, 0, 31, reddish):
            fail("the first work bar is not lit red at the bottom")
        if not check_next(dev, "next_rest", greenish, "work done"):
            return
        dev.ctl("key", "start", "tap")
        if not dev.wait_lights("preset 1 color 0a9605"):
            fail("the rest did not start with the Rest lights: " + dev.ctl("lights"))
        if snapshot_at(dev, 1, True) is None:
            fail("the rest is not running: %s" % dev.snapshot())
        if not check_progress(dev, "progress_1_1", "preset 1 color 0a9605", "rest done"):
            return
        if not check_next(dev, "next_vorn", reddish, "rest done"):
            return
        mark = len(dev.log())
        dev.ctl("key", "start", "tap")
        if snapshot_at(dev, 2, True) is None:
            fail("the last work is not running: %s" % dev.snapshot())
        # Ending: the two summary elements (35 px each) light across the middle, the rows above
        # and below dark; then the ending animation's frames over it; then Finish.
        _, endings = frames_of(ENDING, "default")
        summary = None
        anim = False
        end = time.monotonic() + 30
        while time.monotonic() < end and not anim:
            _, pixels = dev.image("front")
            if pixels is not None:
                mask = region_mask(pixels, 0, 72)
                if summary is None and summary_row(pixels, reddish):
                    summary = mask
                if summary is not None and mask != summary and mask in endings:
                    anim = True
            time.sleep(0.01)
        if summary is None:
            fail("the summary's elements did not light")
        if not anim:
            fail("the ending animation did not play after the summary")
        if not dev.wait_log("Playing " + SOUNDS + "session_completed.snd", 15, mark):
            return fail("Ending did not go on to Finish: " + dev.log()[mark:][-1500:])
        dev.ctl("key", "start", "tap")
        if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
            fail("Start at Finish did not end the run: %s" % dev.snapshot())
        if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
            fail("Finish did not go back to Start")
    finally:
        dev.stop()


def end_of_rest(dev, left_ms=2000):
    """A snapshot from outside: the rest of the run with `left_ms` to go."""
    now = max(dev.rtc_ms(), dev.snapshot_timestamp())
    put_snapshot(dev, {"type": "INTERVAL", "current_interval": 1,
                       "current_interval_time_total_ms": 300000,
                       "current_interval_time_left_ms": left_ms,
                       "interval_settings": INTERVAL_2}, now + 1)


def end_of_last_work(dev):
    """A snapshot from outside: the last work with 2 s to go; the log's length when it ended, or
    None."""
    now = max(dev.rtc_ms(), dev.snapshot_timestamp())
    mark = len(dev.log())
    put_snapshot(dev, {"type": "INTERVAL", "current_interval": 2,
                       "current_interval_time_total_ms": 300000,
                       "current_interval_time_left_ms": 2000,
                       "interval_settings": INTERVAL_2}, now + 1)
    if not dev.wait_log("[VornTimer] Current state: Work", 10, mark):
        fail("the last work did not end: " + dev.log()[mark:][-1500:])
        return None
    return mark


def stop_from_outside(dev):
    now = max(dev.rtc_ms(), dev.snapshot_timestamp())
    put_snapshot(dev, {"type": "NOT_STARTED"}, now + 1)


def at_start(dev, what):
    if not dev.wait_text("back", "menu_start", dark, (0, 20, 148, 50)):
        fail(what + ": not back at Start")
        return False
    return True


def to_timer(dev, what):
    """Start from the Start scene, the overview skipped: the Timer scene of a running work."""
    dev.ctl("key", "ok", "tap")
    if dev.wait_texts("front", ["overview_5m"], bright, seconds=4):
        fail(what + ": no overview")
        return False
    dev.ctl("key", "ok", "tap")
    if not dev.wait_lights("preset 1 color 960000"):
        fail(what + ": no work running: " + dev.ctl("lights"))
        return False
    return True


def interval_keys(work):
    dev = Device(work, missing=[ENDING])
    try:
        if not dev.boot():
            return
        put_profile(dev, INTERVAL_2)
        dev.ctl("switch", "0")
        if not at_start(dev, "boot") or not to_timer(dev, "first run"):
            return
        if snapshot_at(dev, 0, True) is None:
            return fail("no work interval running: %s" % dev.snapshot())
        dev.ctl("key", "start", "tap")
        if dev.wait_snapshot(lambda s: s.get("is_paused") is True) is None:
            return fail("Start did not pause")
        dev.ctl("key", "ok", "tap")
        time.sleep(0.5)
        if dev.snapshot().get("current_interval") != 0:
            fail("Ok while paused skipped: %s" % dev.snapshot())
        dev.ctl("key", "start", "tap")
        if dev.wait_snapshot(lambda s: s.get("is_paused") is False) is None:
            return fail("Start did not resume")
        dev.ctl("key", "ok", "tap")
        if snapshot_at(dev, 1, True) is None:
            fail("Ok while running did not skip to the rest: %s" % dev.snapshot())

        # Back in Progress: the run waits; Start later resumes it.
        end_of_rest(dev)
        if not check_progress(dev, "progress_1_1", "preset 1 color 0a9605", "back in Progress"):
            return
        dev.ctl("key", "back", "tap")
        if not at_start(dev, "Back in Progress"):
            return
        time.sleep(0.5)
        # (The snapshot is not captured when an interval ends by itself: it still names the
        # rest it was adopted for.)
        if dev.snapshot().get("type") != "INTERVAL":
            fail("Back in Progress stopped the run: %s" % dev.snapshot())
        mark = len(dev.log())
        if not to_timer(dev, "Start after Back in Progress"):
            return
        if not dev.wait_log("[VornTimer] Resumed", 5, mark) or snapshot_at(dev, 2, True) is None:
            fail("Start did not resume the waiting work: %s" % dev.snapshot())

        # A run stopped from outside while Progress, then Next, is shown.
        for scene in ("Progress", "Next"):
            end_of_rest(dev)
            if not check_progress(dev, "progress_1_1", "preset 1 color 0a9605", scene):
                return
            if scene == "Next" and not check_next(dev, "next_vorn", reddish, scene):
                return
            stop_from_outside(dev)
            if not at_start(dev, "a stop from outside in " + scene):
                return
            if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
                fail("the run did not stop from outside in %s" % scene)
            if not to_timer(dev, "Start after the stop in " + scene):
                return

        # Back in Next stops the run.
        end_of_rest(dev)
        if not check_progress(dev, "progress_1_1", "preset 1 color 0a9605", "back in Next") or \
                not check_next(dev, "next_vorn", reddish, "back in Next"):
            return
        dev.ctl("key", "back", "tap")
        if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
            fail("Back in Next did not stop the run: %s" % dev.snapshot())
        if not at_start(dev, "Back in Next") or not to_timer(dev, "Start after Back in Next"):
            return

        # The last work ends: Ending, without its animation's file (taken off this card), goes
        # on to Finish once the summary has lit.
        mark = end_of_last_work(dev)
        if mark is None:
            return
        if not dev.wait_log("Playing " + SOUNDS + "session_completed.snd", 6, mark):
            return fail("Ending without its animation did not go on to Finish")
        dev.ctl("key", "start", "tap")
        if not at_start(dev, "Start at Finish") or not to_timer(dev, "Start after Finish"):
            return

        # Again: short Start in Ending goes on to Finish at once.
        mark = end_of_last_work(dev)
        if mark is None:
            return
        for _ in range(300):
            _, pixels = dev.image("front")
            if pixels is not None and summary_row(pixels):
                break
            time.sleep(0.01)
        else:
            return fail("no Ending after the last work")
        dev.ctl("key", "start", "tap")
        # (The summary and the animation would take 3 s.)
        if not dev.wait_log("Playing " + SOUNDS + "session_completed.snd", 1.5, mark):
            fail("Start in Ending did not go on to Finish at once")
        if dev.proc.poll() is not None or "halt" in dev.log().lower():
            fail("the simulator stopped: " + dev.log()[-1500:])
    finally:
        dev.stop()


NAV = (0, 0, 148, 12)  # the navigation bar's breadcrumbs on the back glass
SLOT_FILE = "1:/apps_data/vorn_timer/settings_vorn.json"


def grey(value):
    """The breadcrumbs' grey (0x777777) of the locations before the last."""
    return 64 <= value < 192


def press(dev, *keys):
    """Each key ("ok", "back", "start", or "+1"/"-1" for the encoder) once, one after the other as
    the input service reports them."""
    for key in keys:
        seen = dev.log().count("InputTypeRelease")
        if key[0] in "+-":
            dev.ctl("encoder", key)
        else:
            dev.ctl("key", key, "tap")
        for _ in range(100):
            if dev.log().count("InputTypeRelease") > seen:
                break
            time.sleep(0.02)
        else:
            fail("the key %s was not reported" % key)


def shows_location(dev, name, before=(), seconds=10):
    """The breadcrumbs end in `name` (white), after the grey `before`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rows, white = dev.rows("back", grey), dev.rows("back", bright)
        if rows is not None and white is not None and \
                find_rows(white, dev.texts[name], NAV) is not None and \
                all(find_rows(rows, dev.texts[b], NAV) is not None for b in before):
            return True
        time.sleep(0.02)
    return False


def to_setup(dev):
    """From the Start scene to the Setup scene."""
    press(dev, "+1", "ok")
    if not shows_location(dev, "nav_setup"):
        fail("no \"SETUP\" on the navigation bar after Setup")
        return False
    return True


def boot_to_setup(dev):
    """Boots, starts the timer application at the timer position and opens Setup."""
    if not dev.boot():
        return False
    dev.ctl("switch", "0")
    if not dev.wait_log("Starting application 'vorn' with no args"):
        fail("no timer application at the timer position")
        return False
    return at_start(dev, "first start") and to_setup(dev)


def profile(dev):
    return dev.http("GET", "/api/vorn/profiles/vorn")


def card_file(dev, work, path):
    """The bytes of a file of the main volume ("1:/...") read off the card, or None."""
    host = os.path.join(work, "card_file")
    r = subprocess.run([MKIMAGE, "get", os.path.join(dev.state, "emmc.img"), path, host],
                       capture_output=True)
    return open(host, "rb").read() if r.returncode == 0 else None


def setup(work):
    dev = Device(work)
    stored = None
    try:
        if not boot_to_setup(dev):
            return
        if not dev.wait_text("back", "menu_timer", dark, (0, 10, 148, 40)):
            fail("the Setup menu's \"Timer\" is not selected")
        before = profile(dev).get("profile_timestamp_ms", 0)

        # The timer set-up: "> SETUP > TIMER" with SETUP grey and TIMER white, "Mode" selected.
        press(dev, "ok")
        if not shows_location(dev, "nav_timer", ["nav_setup"]):
            return fail("the breadcrumbs do not show SETUP (grey) > TIMER (white)")
        if not dev.wait_text("back", "item_mode", dark, (0, 10, 148, 40)):
            fail("the timer set-up's \"Mode\" is not selected")
        # Mode Interval -> Simple (the other items start again), Time 20 -> 30, Back twice. The
        # back list moves with the front one: its "Time" is selected after Up.
        press(dev, "ok", "-1", "ok", "+1")
        if not dev.wait_text("back", "item_time", dark, (0, 10, 148, 50)):
            fail("the back list's \"Time\" is not selected after Up")
        press(dev, "ok", "+1", "+1", "ok", "back")
        if not shows_location(dev, "nav_setup"):
            return fail("Back did not return to Setup")
        press(dev, "back")
        if not at_start(dev, "Back from Setup"):
            return
        stored = profile(dev)
        if stored.get("timer_settings") != {"type": "SIMPLE", "total_time_ms": 1800000}:
            fail("the set-up stored %s" % stored.get("timer_settings"))
        if not stored.get("profile_timestamp_ms", 0) > before:
            fail("no new profile timestamp: %s -> %s" % (before, stored.get("profile_timestamp_ms")))

        # A run from outside while the timer set-up is shown: the timer comes up, nothing stored.
        if not to_setup(dev):
            return
        press(dev, "ok")
        if not shows_location(dev, "nav_timer", ["nav_setup"]):
            return fail("no timer set-up the second time")
        press(dev, "ok", "-1", "ok")  # Mode Simple -> Off, not to be stored
        mark = len(dev.log())
        put_snapshot(dev, {"type": "SIMPLE", "time_left_ms": 600000}, dev.rtc_ms())
        if not dev.wait_text("back", "card_09_59", dark, CARD_FOOTER):
            fail("the run from outside did not bring up the Timer scene")
        after = profile(dev)
        if after != stored:
            fail("leaving for the run stored the set-up: %s -> %s" % (stored, after))
        press(dev, "back")
        if dev.wait_snapshot(lambda s: s.get("type") == "NOT_STARTED") is None:
            fail("Back did not stop the run")
        if not at_start(dev, "Back from the run"):
            return

        # The smart-home switch, left by the mode switch: stored.
        put_profile(dev, stored["timer_settings"])
        if not to_setup(dev):
            return
        press(dev, "+1", "+1", "ok")
        if not shows_location(dev, "nav_smart_home", ["nav_setup"]):
            return fail("no smart-home set-up")
        press(dev, "ok", "+1", "ok")
        mark = len(dev.log())
        dev.ctl("switch", "4")
        if not dev.wait_log("Starting application 'settings_menu'", 10, mark):
            return fail("the mode switch did not end the application")
        stored = profile(dev)
        if stored.get("vorn_bar_settings", {}).get("trigger_smart_home") is not True:
            fail("the smart-home switch was not stored: %s" % stored.get("vorn_bar_settings"))
    finally:
        dev.ctl("power", "off")
        dev.stop()
    if stored is None:
        return
    # The slot file after power-off holds what the route reported.
    data = card_file(dev, work, SLOT_FILE)
    if data is None:
        return fail("no slot file on the card")
    slot = json.loads(data)
    values = slot.get("values", {}).get("profile", {})
    if json.loads(values.get("timer_config", "null")) != stored["timer_settings"] or \
            int(values.get("timestamp_ms", 0)) != stored["profile_timestamp_ms"] or \
            values.get("app_config", {}).get("is_smart_home_enabled") is not True:
        fail("the slot file differs from the profile: %s" % slot)


THEMES = "/ext/apps_assets/vorn/themes/"
LONG_THEME = "w" * 64  # the longest name a profile holds
TOO_LONG_THEME = "x" * 65
LAB_IMAGE = "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin"
BROKEN_JSON = b'{"bg_path": "/ext/apps_assets/vorn/themes/broken/bg.bin"'
PICKER_MIDDLE = (10, 62)  # the front's columns between the picker's arrows


def pack_file(path):
    return open(os.path.join(PACK, "ext", path[len("/ext/"):]), "rb").read()


def columns_of(pixels, columns=PICKER_MIDDLE, width=72):
    x0, x1 = columns
    return tuple(pixels[y * width + x] for y in range(16) for x in range(x0, x1))


def rgb_file_pixels(path):
    """An RGB888 image file of the pack as (width, pixels), each (b, g, r) like the panel's."""
    data = pack_file(path)
    width, height, stride = struct.unpack("<HHH", data[4:10])
    body = data[12:]
    return width, [tuple(body[y * stride + 3 * x:y * stride + 3 * x + 3])
                   for y in range(height) for x in range(width)]


def rgb_file_columns(path, columns=PICKER_MIDDLE):
    width, pixels = rgb_file_pixels(path)
    return columns_of(pixels, columns, width)


def anim_middles(path):
    _, _, images = sim_harness.anim_section_frames(PACK, path, "default")
    return {columns_of(p) for p in images}


def same_picture(shown, picture):
    """Whether the panel's pixels are the picture's at one brightness (the front display scales
    every channel by its brightness), each channel within 3 of it."""
    total = sum(sum(p) for p in picture)
    if total == 0:
        return sum(sum(p) for p in shown) == 0
    k = sum(sum(p) for p in shown) / total
    return all(abs(a - b * k) <= 3 for s, p in zip(shown, picture) for a, b in zip(s, p))


def wait_front_columns(dev, pictures, columns=PICKER_MIDDLE, seconds=5):
    """Whether the front's columns show one of `pictures` within the time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        _, pixels = dev.image("front")
        if pixels is not None and \
                any(same_picture(columns_of(pixels, columns), p) for p in pictures):
            return True
        time.sleep(0.02)
    return False


def theme_json(name, bg):
    return json.dumps({"bg_path": THEMES + name + "/" + bg}).encode()


def setup_theme(work):
    sunset = pack_file(THEMES + "sunset/bg_72x16.bin")
    lab = pack_file(LAB_IMAGE)
    dev = Device(work, folders=[THEMES + n for n in ("broken", "nojson", LONG_THEME,
                                                     TOO_LONG_THEME)],
                 puts=[(THEMES + "broken/theme.json", BROKEN_JSON),
                       (THEMES + "broken/bg.bin", sunset),
                       (THEMES + "nojson/bg.bin", sunset),
                       (THEMES + LONG_THEME + "/theme.json", theme_json(LONG_THEME, "bg.bin")),
                       (THEMES + LONG_THEME + "/bg.bin", lab),
                       (THEMES + TOO_LONG_THEME + "/theme.json",
                        theme_json(TOO_LONG_THEME, "bg.bin")),
                       (THEMES + TOO_LONG_THEME + "/bg.bin", sunset)])
    # The card lists a folder's entries in name order (as the image was made): the readable themes
    # after the default one are keep_out (an animation), sunset (an image) and the 64-byte name.
    shown = [("vorn", anim_middles("/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim")),
             ("keep_out", anim_middles(THEMES + "keep_out/bg_72x16.anim")),
             ("sunset", {rgb_file_columns(THEMES + "sunset/bg_72x16.bin")}),
             (LONG_THEME, {rgb_file_columns(LAB_IMAGE)}),
             ("vorn again", anim_middles(
                 "/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim"))]
    try:
        if not boot_to_setup(dev):
            return
        press(dev, "+1", "ok")
        if not shows_location(dev, "nav_theme", ["nav_setup"]):
            return fail("no theme set-up")
        for at, (name, middles) in enumerate(shown):
            if at > 0:
                press(dev, "+1")
            if not wait_front_columns(dev, middles):
                return fail("theme %d is not %s's background" % (at, name[:12]))
        press(dev, "-1")  # back past the first: the last
        if not wait_front_columns(dev, {rgb_file_columns(LAB_IMAGE)}):
            return fail("Down from the first theme did not show the last")
        press(dev, "ok")
        if not shows_location(dev, "nav_setup"):
            return fail("the choice did not return to Setup")
        theme = profile(dev).get("vorn_bar_settings", {}).get("theme")
        if theme != LONG_THEME:
            fail("the slot's theme is %r" % theme)

        # The Timer scene draws the chosen theme's image as its indicator.
        press(dev, "back")
        if not at_start(dev, "Back from Setup"):
            return
        mark = len(dev.log())
        press(dev, "ok")
        if not dev.wait_log("[VornTimer] Starting", 10, mark):
            return fail("no run after Start")
        if not wait_front_columns(dev, {rgb_file_columns(LAB_IMAGE, (0, 8))}, (0, 8), 6):
            fail("the Timer scene does not show the chosen theme's image")
        if "Setting default theme" in dev.log()[mark:]:
            fail("the chosen theme was not read: " + dev.log()[mark:][-800:])
    finally:
        dev.ctl("power", "off")
        dev.stop()
    if card_file(dev, work, "1:/apps_assets/vorn/themes/broken/theme.json") != BROKEN_JSON:
        fail("the broken theme.json changed")
    if card_file(dev, work, "1:/apps_assets/vorn/themes/nojson/theme.json") is not None:
        fail("the scan made a theme.json")


def main():
    work = tempfile.mkdtemp(prefix="vorn_app_sim_")
    try:
        {"start": start, "hour": hour, "custom": custom, "remote": remote,
         "hangs": hangs, "interval": interval, "interval_keys": interval_keys,
         "setup": setup, "setup_theme": setup_theme}[CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
