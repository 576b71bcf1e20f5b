#!/usr/bin/env bash
# The screen routes on the simulator (a screen probe build) from this machine through the
# forwarded HTTP port (user-mode network, loopback only): screen_stream_client.py with curl,
# Python's websockets client and plain sockets; the shell over the forwarded telnet port.
#
#   test_screen_stream.sh FIRMWARE_HOST_SCREEN_PROBE SIMCTL SCREEN_STREAM_CLIENT
#
# Skipped without a Python that has the websockets package, or without curl.
set -u
sim=$1
simctl=$2
client=$3
py=
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import websockets' 2>/dev/null; then py=$candidate; break; fi
done
[ -n "$py" ] || { echo "skipped: no Python with the websockets package"; exit 77; }
command -v curl >/dev/null || { echo "skipped: curl is not installed"; exit 77; }
. "$(dirname "$0")/sim_test_lib.sh"
work=$(sim_test_work screen)
read -r http telnet < <("$py" -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
sim_test_start "$sim" --network=user --http-port="$http" --telnet-port="$telnet" --on-crash=exit
probe_ready() {
    { log_has 'Startup complete' && log_has 'screen probe front crc' &&
        log_has 'screen probe back crc'; } || ! kill -0 "$sim_pid" 2>/dev/null
}
wait_until 600 probe_ready
if ! log_has 'screen probe back crc'; then
    echo "FAIL: the simulator or its probe did not start: $(tail -5 "$work/sim.out") $(tail -5 "$work/sim.err")"
    exit 1
fi
"$py" "$client" --http-port "$http" --telnet-port "$telnet" --log "$work/sim.out" \
    --simctl "$simctl" --state "$work/state" || status=1
[ -s "$work/state/crash.txt" ] && fail "crash: $(cat "$work/state/crash.txt")"
kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(tail -20 "$work/sim.out")"
[ "$status" -eq 0 ] || tail -30 "$work/sim.out"
exit $status
