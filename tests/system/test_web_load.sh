#!/usr/bin/env bash
# tools/web_load.py against the simulator for a short, fixed time: parallel clients through the
# forwarded HTTP port (user-mode network, loopback only), no failed request, and the firmware's
# free heap (the "free" command over the forwarded shell port) back where it was after the load.
# Prints the tool's figures (requests per second); the figure is a report, not a judge.
#
#   test_web_load.sh FIRMWARE_HOST WEB_LOAD
#
# The tool's own waits are bounded; the device's start is waited for on its log, bounded too.
set -u
sim=$1
load=$2
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }
. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work webload)
# Two free loopback ports (a small race with other programs, as for any test that picks ports).
read -r http telnet < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
sim_test_start "$sim" --network=user --http-port="$http" --telnet-port="$telnet" --on-crash=exit
sim_started() { log_has 'Startup complete' || ! kill -0 "$sim_pid" 2>/dev/null; }
wait_until 600 sim_started
if ! log_has 'Startup complete'; then
    echo "FAIL: the simulator did not start: $(tail -5 "$work/sim.err")"
    exit 1
fi
python3 "$load" --http-port "$http" --telnet-port "$telnet" --clients 2 --seconds 3
status=$?
if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "FAIL: the simulator ended under load: $(tail -20 "$work/sim.out") $(tail -5 "$work/sim.err")"
    status=1
fi
[ -s "$work/state/crash.txt" ] && { echo "FAIL: crash: $(cat "$work/state/crash.txt")"; status=1; }
kill -INT "$sim_pid" && wait "$sim_pid"
code=$?
sim_pid=
[ "$code" -eq 0 ] || { echo "FAIL: exit code $code after power removal"; status=1; }
exit $status
