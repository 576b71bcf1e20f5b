#!/usr/bin/env bash
# tools/simview as a person uses it, in a terminal that tmux runs: the simulator in the
# background, the viewer in a tmux pane of 200x72 characters; keys typed with send-keys, the
# screen read with capture-pane. Checked: both displays and the status line appear; Enter
# reaches the device (the input service's "InputKeyOk InputTypePress" in the log, on the
# viewer's screen too) and, through the test build's probe, a frame on both displays that the
# viewer shows (the frame counters on its screen move, lit cells appear), whose data from the
# control channel equal front_display.png and back_display.png; Shift+O is a long
# press, 1 moves the mode switch (the status line and the control channel say 1), Up is an
# encoder step; q quits, gives the terminal back and leaves the simulator running. Skipped
# (exit 77) without tmux.
#
#   test_simview.sh FIRMWARE_HOST_DRAW_PROBE SIMVIEW SIMCTL
#
# Every wait is a bounded loop of short polls of the screen, the log or the control channel.
set -u
sim=$1
simview=$2
simctl=$3

if ! command -v tmux >/dev/null 2>&1; then
    echo "skipped: tmux is not installed"
    exit 77
fi

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work simview)
session=vesk-simview-$$
sock="$work/tmux.sock"
tm() { tmux -S "$sock" "$@"; }
on_cleanup() { tm kill-server >/dev/null 2>&1; }

screen() { tm capture-pane -p -t "$session" 2>/dev/null; }
screen_has() { screen | grep -qF -- "$1"; }

sim_test_start "$sim" --network=none --log-level=debug --on-crash=exit
if ! wait_until 600 log_has "Startup complete"; then
    fail "the simulator did not start: $(tail -5 "$work/sim.err")"
    exit 1
fi

# The viewer in a terminal of its own; TERM as a true-colour terminal has it.
tm -f /dev/null new-session -d -s "$session" -x 200 -y 72 \
    "TERM=xterm-256color $simview $work/state; echo simview-exit-\$?; sleep 30"

if ! wait_until 100 screen_has "Switch 3 Apps"; then
    fail "no status line: $(screen)"
fi
for text in "Front 72x16 frame" "Back 160x80 frame" "Battery" "USB none" "Enter/o Ok"; do
    screen_has "$text" || fail "'$text' is not on the screen"
done
# The panels are drawn as half blocks: 40 lines of the back panel and 16 of the front at this
# size, each 144 or 160 characters wide.
blocks=$(screen | grep -c "▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀")
[ "$blocks" -eq 56 ] || fail "$blocks lines of half blocks, not 56"
# True colour: the cells carry 24-bit colours (the pane's content with its attributes).
tm capture-pane -p -e -t "$session" | grep -q $'\e\[38;2;' || fail "no 24-bit colours on the screen"

# Enter: Ok pressed and released through the co-processor; the input service logs the events,
# and the test build's probe draws a frame on both displays at the press. Pressed once the
# services' start-up lines have come (the front display's start is the last of them), which on a
# slow host would otherwise push the press out of the viewer's log pane before it is drawn.
wait_until 600 log_has "Front Display Service started" || fail "the front display did not start"
title() { screen | grep -o "$1 frame [0-9]*"; }
front_before=$(title "Front 72x16")
back_before=$(title "Back 160x80")
tm send-keys -t "$session" Enter
wait_until 100 log_has "InputKeyOk InputTypePress" || fail "Enter did not reach the device"
wait_until 100 log_has "InputKeyOk InputTypeShort" || fail "Enter was not a short press"
# The viewer's log pane (12 lines at this size, the most it shows) keeps the press while the
# services log on; a loaded host redraws the screen late, so this wait is as long as the others.
wait_until 100 screen_has "InputKeyOk InputTypePress" || fail "the event is not in the viewer's log"
wait_until 100 log_has "frame 1 drawn" || fail "the probe drew no frame"

# The frame change: the front's at once, the back's at the panel's next frame pulse.
changed() { local now; now=$(title "$1"); [ -n "$now" ] && [ "$now" != "$2" ]; }
wait_until 100 changed "Front 72x16" "$front_before" ||
    fail "no new front frame on the screen (still '$front_before')"
"$simctl" "$work/state" back-display frame >/dev/null || fail "no frame pulse"
wait_until 100 changed "Back 160x80" "$back_before" ||
    fail "no new back frame on the screen (still '$back_before')"
# The frames as data equal the panel models' PNGs (8-bit, not interlaced: unfiltered here).
same_as_png() { # <verb> <png>
    "$simctl" "$work/state" "$1" image | python3 -c '
import base64, struct, sys, zlib
words = sys.stdin.read().split()
data = open(sys.argv[1], "rb").read()
width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
step = 3 if kind == 2 else 1
raw, at = b"", 8
while at < len(data):
    size, = struct.unpack(">I", data[at:at + 4])
    if data[at + 4:at + 8] == b"IDAT":
        raw += data[at + 8:at + 8 + size]
    at += 12 + size
raw = zlib.decompress(raw)
stride, rows, prior = width * step, [], bytearray(width * step)
for y in range(height):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - step] if i >= step else 0
        b, c = prior[i], prior[i - step] if i >= step else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2,
                a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else
                b if abs(p - b) <= abs(p - c) else c][f]
        line[i] = (line[i] + pred) & 255
    rows.append(bytes(line))
    prior = line
sys.exit(0 if base64.b64decode(words[5]) == b"".join(rows) else 1)
' "$2"
}
wait_until 50 same_as_png front-display "$work/state/front_display.png" ||
    fail "front-display image is not front_display.png"
wait_until 50 same_as_png back-display "$work/state/back_display.png" ||
    fail "back-display image is not back_display.png"
# The new frames' pixels as the viewer drew them: the probe's stripes put lit cells on screen.
tm capture-pane -p -e -t "$session" | grep -q $'\e\[38;2;[1-9]' || fail "the frames are dark"

# Shift+O: a long press.
tm send-keys -t "$session" O
wait_until 100 log_has "InputKeyOk InputTypeLong" || fail "O was not a long press"

# The mode switch.
tm send-keys -t "$session" 1
wait_until 50 screen_has "Switch 1 Status" || fail "the switch did not move on the screen"
[ "$("$simctl" "$work/state" switch)" = "switch 1" ] || fail "the co-processor's switch is not 1"

# The encoder: Up is a step forward.
tm send-keys -t "$session" Up
wait_until 100 log_has "InputKeyUp InputTypePress" || fail "Up did not reach the device"

# q quits: the terminal is given back (the viewer's exit code 0) and the simulator runs on.
tm send-keys -t "$session" q
wait_until 50 screen_has "simview-exit-0" || fail "q did not quit cleanly: $(screen | tail -3)"
kill -0 "$sim_pid" 2>/dev/null || fail "the simulator stopped with the viewer"
"$simctl" "$work/state" switch >/dev/null || fail "the simulator does not answer after the viewer left"

if [ $status -ne 0 ]; then
    echo "--- screen"; screen
    echo "--- log"; tail -20 "$work/sim.out"
    echo "--- errors"; tail -20 "$work/sim.err"
fi
[ $status -eq 0 ] && echo "simview: all checks passed"
exit $status
