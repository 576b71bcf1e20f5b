#!/usr/bin/env bash
# The front variant of the Wi-Fi screen on the simulator: a test build's probe puts it on the
# front display. Checked in front_display.png: the 7 x 7 icon of the asset pack at the row's
# start (columns 0 to 6, its holder sized to it), and the white two-line text from column 9, 2
# pixels after the icon, lit in both lines.
#
#   test_wifi_probe.sh FIRMWARE_HOST_WIFI_PROBE
#
# Every wait is a bounded loop of short polls of the log or the image.
set -u
sim=$1

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work wifi_probe)

# layout_matches: the front image against the layout; a report on standard output.
layout_matches() {
    python3 - "$work/state/front_display.png" "$(dirname "$0")/../../tools/imgconv/pngtobin" <<'PY'
import importlib.machinery, sys, types
pngtobin = types.ModuleType("pngtobin")
pngtobin.__file__ = sys.argv[2]
importlib.machinery.SourceFileLoader("pngtobin", sys.argv[2]).exec_module(pngtobin)
try:
    width, height, rows = pngtobin.read_png(open(sys.argv[1], "rb").read())
except (OSError, ValueError):
    sys.exit(1)
if (width, height) != (72, 16):
    sys.exit(1)
def px(x, y):
    return tuple(rows[y][x][:3])
white = [(x, y) for y in range(16) for x in range(72) if min(px(x, y)) > 0 and len(set(px(x, y))) == 1]
icon = [(x, y) for y in range(16) for x in range(72) if max(px(x, y)) > 0 and len(set(px(x, y))) > 1]
if not icon or not white:
    print("icon pixels %d, text pixels %d; colours %s" % (len(icon), len(white),
          sorted(set(px(x, y) for y in range(16) for x in range(72)))[:12]))
    sys.exit(1)
ix = [x for x, _ in icon]
iy = [y for _, y in icon]
tx = min(x for x, _ in white)
top = sum(1 for _, y in white if y < 8)
bottom = sum(1 for _, y in white if y >= 8)
ok = min(ix) >= 0 and max(ix) == 6 and max(ix) - min(ix) <= 6 and max(iy) - min(iy) <= 6 \
    and tx == 9 and top > 0 and bottom > 0 and 4 <= min(iy) and max(iy) <= 11
if not ok:
    print("icon columns %d..%d rows %d..%d; text from column %d, lit %d above and %d below"
          % (min(ix), max(ix), min(iy), max(iy), tx, top, bottom))
    sys.exit(1)
PY
}

sim_test_start "$sim" --network=none --on-crash=exit
if ! wait_until 600 log_has "wifi probe drawn"; then
    fail "the probe drew nothing: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi
if ! wait_until 100 layout_matches >/dev/null; then
    fail "the front does not show the layout: $(layout_matches)"
fi
grep -q "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -A5 CRASH "$work/sim.out")"
exit $status
