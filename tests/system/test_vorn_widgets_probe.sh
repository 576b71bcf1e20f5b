#!/usr/bin/env bash
# The focus timer's widgets on the simulator: a test build's probe puts a TimerLabel at 1500 s at
# the right middle of a blue front display, and after a short Ok a PauseOverlay over the blue.
# Checked on the panel's image (`front-display image`, the pixels of front_display.png):
# - first, the white pixels are exactly "25:00" over "LEFT" as the GUI library alone renders them
#   in the theme's fonts 10 px into the label (vorn_widgets_probe_reference), on blue;
# - then, once the picture is still, the white pixels outside the blinking icon's square are
#   exactly "PAUSED" centred 1 px above the middle, and the blue under it is blurred and dimmed:
#   its corner darker than its inside, its inside darker than the undimmed blue before.
#
#   test_vorn_widgets_probe.sh FIRMWARE_HOST_VORN_WIDGETS_PROBE REFERENCE SIMCTL
#
# Every wait is a bounded loop of short polls of the log or the control channel.
set -u
sim=$1
reference=$2
simctl=$3

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work vorn_widgets_probe)

"$reference" "$work/timer.rgb" "$work/pause.rgb" || { echo "FAIL: no reference"; exit 1; }

# front_image: the panel's image as base64 of its 72 x 16 RGB bytes.
front_image() {
    "$simctl" "$work/state" front-display image |
        awk '$1 == "image" && $3 == "72" && $4 == "16" && NF == 6 { print $6 }'
}

# matches <timer|pause> [undimmed blue]: the panel's image against the reference; a report on
# standard output; for the timer, the blue of a pixel clear of the text is printed on success.
matches() {
    local first second
    first=$(front_image) || return 1
    second=$(front_image) || return 1
    python3 -c '
import base64, sys
kind, ref_path, first, second = sys.argv[1:5]
undimmed = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] else 0
a, b = base64.b64decode(first), base64.b64decode(second)
ref = open(ref_path, "rb").read()
if len(a) != 72 * 16 * 3 or len(b) != len(a):
    sys.exit(1)
def rgb(buf, x, y):
    i = (y * 72 + x) * 3
    return buf[i], buf[i + 1], buf[i + 2]
def ref_px(x, y):  # the reference holds blue, green, red
    i = (y * 72 + x) * 3
    return ref[i + 2], ref[i + 1], ref[i]
icon = {(x, y) for y in range(16) for x in range(72) if ref_px(x, y) == (255, 0, 0)}
want = {(x, y) for y in range(16) for x in range(72) if min(ref_px(x, y)) == 255}
got = {(x, y) for y in range(16) for x in range(72)
       if min(rgb(a, x, y)) >= 128 and (x, y) not in icon}
if got != want:
    print("white pixels differ: %d missing, %d extra (got | want):" % (len(want - got), len(got - want)))
    for y in range(16):
        print("".join("#" if (x, y) in got else "." for x in range(72)) + " | " +
              "".join("#" if (x, y) in want else "." for x in range(72)))
    sys.exit(1)
if kind == "timer":
    r, g, bl = rgb(a, 2, 8)
    if r or g or not bl:
        print("the background is not blue: %s" % ((r, g, bl),))
        sys.exit(1)
    print(bl)
    sys.exit(0)
outside = [(x, y) for y in range(16) for x in range(72) if (x, y) not in icon]
if any(rgb(a, x, y) != rgb(b, x, y) for x, y in outside):
    print("the picture still moves")
    sys.exit(1)
corner, inside = rgb(a, 0, 0)[2], rgb(a, 2, 8)[2]
if not (0 < corner < inside < undimmed):
    print("blue at the corner %d, inside %d, undimmed %d" % (corner, inside, undimmed))
    sys.exit(1)
' "$1" "$work/$1.rgb" "$first" "$second" "${2:-}"
}

sim_test_start "$sim" --network=none --log-level=debug --on-crash=exit
if ! wait_until 600 log_has "timer label drawn"; then
    fail "the probe drew nothing: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi
if ! wait_until 100 matches timer >/dev/null; then
    fail "the timer label is not the reference: $(matches timer)"
    exit 1
fi
blue=$(matches timer)

wait_until 300 log_has "THIS side ready: Input" || fail "the input channel never opened"
"$simctl" "$work/state" key ok tap >/dev/null
if ! wait_until 300 log_has "pause overlay drawn"; then
    fail "the pause overlay was not drawn: $(tail -5 "$work/sim.out")"
    exit 1
fi
if ! wait_until 100 matches pause "$blue" >/dev/null; then
    fail "the pause overlay is not the reference: $(matches pause "$blue")"
fi
grep -q "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -A5 CRASH "$work/sim.out")"
exit $status
