#!/usr/bin/env bash
# The Lottie widget on the simulator: a test build's probe plays the Lottie fixture on the front
# display with its red bar moved to x 20 by a slot override. Checked on the panel's image
# (`front-display image`, the pixels of front_display.png): the bar's first column is 20, the
# image changes from one capture to the next (the blue dot moves), and after an Ok the bar's
# first column is 30.
#
#   test_lottie_probe.sh FIRMWARE_HOST_LOTTIE_PROBE SIMCTL
#
# Every wait is a bounded loop of short polls of the log or the control channel.
set -u
sim=$1
simctl=$2

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work lottie)

# front_image: the panel's image as "COUNT BASE64".
front_image() {
    "$simctl" "$work/state" front-display image | awk '$1 == "image" && NF == 6 { print $2, $6 }'
}

# bar_at <x>: the first red column of the panel's top row is x (red lit, green and blue dark).
bar_at() {
    front_image | python3 -c '
import base64, sys
want = int(sys.argv[1])
words = sys.stdin.read().split()
if len(words) != 2:
    sys.exit(1)
rgb = base64.b64decode(words[1])
first = next((x for x in range(72) if rgb[3 * x] > 0 and rgb[3 * x + 1] == 0 and rgb[3 * x + 2] == 0), -1)
sys.exit(0 if first == want else 1)
' "$1"
}

sim_test_start "$sim" --network=none --log-level=debug --on-crash=exit
if ! wait_until 600 log_has "LottieProbe" || ! wait_until 300 log_has "bar at 20"; then
    fail "the probe did not play: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi
wait_until 100 bar_at 20 || fail "the bar is not at x 20 on the front panel"

# The dot moves: a later capture differs from an earlier one.
first=$(front_image | cut -d' ' -f2)
changed=1
for _ in $(seq 50); do
    sleep 0.1
    [ "$(front_image | cut -d' ' -f2)" != "$first" ] && { changed=0; break; }
done
[ $changed -eq 0 ] || fail "front_display.png does not change while the animation plays"

wait_until 300 log_has "THIS side ready: Input" || fail "the input channel never opened"
"$simctl" "$work/state" key ok tap >/dev/null
wait_until 300 log_has "bar at 30" || fail "the override after Ok was not applied"
wait_until 100 bar_at 30 || fail "the bar did not follow the override to x 30"
grep -q "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -A5 CRASH "$work/sim.out")"
exit $status
