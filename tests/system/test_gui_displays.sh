#!/usr/bin/env bash
# The GUI service on the simulator: a test build's probe puts a red bar on the front display's
# Main layer and a white square on the back's; both reach the panels through the display
# services and the panels' models, which write front_display.png and back_display.png in the
# state directory. Checked: the bar's and the square's pixels are lit there and the pixels beside
# them are dark.
#
#   test_gui_displays.sh FIRMWARE_HOST_GUI_PROBE SIMCTL
#
# Every wait is a bounded loop of short polls of the log, the control channel or the images.
set -u
sim=$1
simctl=$2

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work gui)

# pixel_is <png> <x> <y> <lit|dark>: the pixel of an 8-bit RGB or grey PNG.
pixel_is() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, x, y, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
try:
    data = open(path, "rb").read()
except OSError:
    sys.exit(1)
width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
step = 3 if kind == 2 else 1
raw, at = b"", 8
while at + 8 <= len(data):
    size, = struct.unpack(">I", data[at:at + 4])
    if data[at + 4:at + 8] == b"IDAT":
        raw += data[at + 8:at + 8 + size]
    at += 12 + size
try:
    raw = zlib.decompress(raw)
except zlib.error:
    sys.exit(1)
stride, prior, rows = width * step, bytearray(width * step), []
for row in range(height):
    f = raw[row * (stride + 1)]
    line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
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
pixel = rows[y][x * step:(x + 1) * step]
lit = pixel[0] > 0 and (step == 1 or (pixel[1] == 0 and pixel[2] == 0))
dark = all(v == 0 for v in pixel)
sys.exit(0 if (lit if want == "lit" else dark) else 1)
PY
}

sim_test_start "$sim" --network=none --log-level=debug --on-crash=exit
if ! wait_until 600 log_has "objects drawn"; then
    fail "the probe drew nothing: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi

front="$work/state/front_display.png"
back="$work/state/back_display.png"
# The red bar at (8, 4), 32 x 8 pixels.
wait_until 100 pixel_is "$front" 20 8 lit || fail "the front's bar is not in $front"
pixel_is "$front" 60 8 dark || fail "the front beside the bar is lit"
pixel_is "$front" 20 1 dark || fail "the front above the bar is lit"
# The white square at (20, 20), 40 x 40 pixels; the panel takes the frame at its frame line.
back_lit() {
    "$simctl" "$work/state" back-display frame >/dev/null
    pixel_is "$back" 40 40 lit
}
wait_until 100 back_lit || fail "the back's square is not in $back"
pixel_is "$back" 100 40 dark || fail "the back beside the square is lit"
pixel_is "$back" 40 70 dark || fail "the back below the square is lit"
grep -q "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -A5 CRASH "$work/sim.out")"
exit $status
