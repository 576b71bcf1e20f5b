#!/usr/bin/env bash
# The text widgets on the simulator: a test build's probe puts a TitleCard and a NavBar with two
# locations on the back display. Checked: the back panel's glass (`back-display image`, the
# pixels of back_display.png) left of the status bar's columns equals the same strings rendered by
# the GUI library alone in the theme's fonts at the places the theme gives them
# (text_probe_reference), in the panel's grey (the top four bits, times 17), and both the title
# and the breadcrumbs are lit.
#
#   test_text_probe.sh FIRMWARE_HOST_TEXT_PROBE TEXT_PROBE_REFERENCE SIMCTL
#
# Every wait is a bounded loop of short polls of the log or the control channel.
set -u
sim=$1
reference=$2
simctl=$3

. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work text_probe)

"$reference" "$work/reference.grey" || { echo "FAIL: no reference"; exit 1; }

# glass_matches: the back panel's image against the reference; a report on standard output.
glass_matches() {
    "$simctl" "$work/state" back-display frame >/dev/null || return 1
    "$simctl" "$work/state" back-display image | python3 -c '
import base64, sys
words = sys.stdin.read().split()
if len(words) != 6 or words[0] != "image" or words[2:5] != ["160", "80", "grey"]:
    sys.exit(1)
glass = base64.b64decode(words[5])
want = open(sys.argv[1], "rb").read()
bad = [(x, y) for y in range(80) for x in range(148)
       if glass[y * 160 + x] != (want[y * 160 + x] >> 4) * 17]
lit_crumbs = sum(1 for y in range(0, 10) for x in range(148) if glass[y * 160 + x])
lit_title = sum(1 for y in range(20, 60) for x in range(148) if glass[y * 160 + x])
if bad or lit_crumbs == 0 or lit_title == 0:
    print("differs at %d pixels, first %s; lit: breadcrumbs %d, title %d"
          % (len(bad), bad[:5], lit_crumbs, lit_title))
    sys.exit(1)
' "$work/reference.grey"
}

sim_test_start "$sim" --network=none --on-crash=exit
if ! wait_until 600 log_has "text probe drawn"; then
    fail "the probe drew nothing: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi
if ! wait_until 100 glass_matches >/dev/null; then
    fail "the back panel's glass is not the reference: $(glass_matches)"
fi
grep -q "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -A5 CRASH "$work/sim.out")"
exit $status
