#!/usr/bin/env bash
# The display mirror on the simulator: a test build's probe draws a pattern over the front
# display and puts a DisplayMirror on the back display's Top layer. Checked: every front pixel
# of the pattern appears on the back panel's glass (`back-display image`, the pixels of
# back_display.png) as a 2 x 2 block inside the centred 144 x 32 rectangle, in the grey of the
# GUI library's luminance rule as the panel shows it (the top four bits, times 17), with black
# around it; after an Ok press the next pattern reaches the back frame within two front
# refreshes and then the glass.
#
#   test_display_mirror.sh FIRMWARE_HOST_MIRROR_PROBE SIMCTL
#
# Every wait is a bounded loop of short polls of the log or the control channel.
set -u
sim=$1
simctl=$2

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work mirror)

# glass_shows <n>: the back panel's image is the mirror of pattern n (the probe's formula).
glass_shows() {
    "$simctl" "$work/state" back-display frame >/dev/null || return 1
    "$simctl" "$work/state" back-display image | python3 -c '
import base64, sys
n = int(sys.argv[1])
words = sys.stdin.read().split()
if len(words) != 6 or words[0] != "image" or words[2:5] != ["160", "80", "grey"]:
    sys.exit(1)
glass = base64.b64decode(words[5])
for y in range(80):
    for x in range(160):
        want = 0
        if 8 <= x < 152 and 24 <= y < 56:
            fx, fy = (x - 8) // 2, (y - 24) // 2
            r, g, b = (fx * 3 + 7 * n) % 256, (fy * 15 + 11 * n) % 256, (fx * fy + 31 * n) % 256
            want = (((77 * r + 150 * g + 29 * b) >> 8) >> 4) * 17
        if glass[y * 160 + x] != want:
            sys.exit(1)
' "$1"
}

# after_front_refreshes <n>: how many front refreshes the probe counted for pattern n.
after_front_refreshes() {
    sed -n "s/.*pattern $1 on the back after \([0-9]*\) front refreshes.*/\1/p" "$work/sim.out" |
        head -1
}

sim_test_start "$sim" --network=none --log-level=debug --on-crash=exit
if ! wait_until 600 log_has "pattern 1 on the back after"; then
    fail "the mirror drew nothing: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi
wait_until 100 glass_shows 1 || fail "pattern 1 is not on the back panel's glass"
[ "$(after_front_refreshes 1)" -le 2 ] || fail "pattern 1 took $(after_front_refreshes 1) front refreshes"

# The next pattern: a short Ok on the device, once the input service has its channel.
wait_until 300 log_has "THIS side ready: Input" || fail "the input channel never opened"
"$simctl" "$work/state" key ok tap >/dev/null
if wait_until 300 log_has "pattern 2 on the back after"; then
    count=$(after_front_refreshes 2)
    [ "$count" -ge 1 ] && [ "$count" -le 2 ] || fail "pattern 2 took $count front refreshes"
    wait_until 100 glass_shows 2 || fail "pattern 2 is not on the back panel's glass"
else
    fail "pattern 2 never reached the back: $(tail -5 "$work/sim.out")"
fi
grep -q "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -A5 CRASH "$work/sim.out")"
exit $status
