#!/usr/bin/env bash
# Who the command line's port 23 admits on the USB network, the simulator on a TAP device in a
# namespace of its own (tools/simnet), the access mode "disabled" (a new state): the computer at a
# lease address (10.0.4.21) gets a shell; another address on the same network (10.0.4.77) is
# refused, as the HTTP API refuses it (403). Root and /dev/net/tun needed (exit 77: skipped).
#
#   test_cli_usb_admission.sh FIRMWARE_HOST SIMNET
#
# Waits for the firmware are bounded in number and end at the first answer, never fixed sleeps.
set -u
sim=$1
simnet=$2
if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/net/tun ]; then
    echo "skipped: the namespace needs root and /dev/net/tun"
    exit 77
fi
for tool in nc curl; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/vesk_cliusb_XXXXXX)
ns=vesk-$$-cli
pid=
status=0
fail() { echo "FAIL: $*"; status=1; }
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    "$simnet" down "$ns" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
if ! "$simnet" up "$ns"; then
    echo "skipped: network namespaces are not available here"
    exit 77
fi
inside() { "$simnet" run "$ns" "$@"; }
inside ip addr add 10.0.4.77/24 dev usbhost0
inside "$sim" --network=tap --state-dir="$work/state" --on-crash=exit \
    >"$work/sim.out" 2>"$work/sim.err" </dev/null &
pid=$!

# The shell's port answers once the device is up: one try after the other (at most 60, each
# ending at its answer or after 1 s without).
session() { # <source address>: runs "free" and "exit", prints what came back
    printf 'free\rexit\r' | inside timeout 10 nc -s "$1" 10.0.4.20 23 2>/dev/null
}
up=
for _ in $(seq 60); do
    if session 10.0.4.21 | grep -q "Free heap size: "; then up=1; break; fi
    inside ping -q -c 1 -W 1 10.0.4.20 >/dev/null 2>&1
done
[ -n "$up" ] || fail "no shell for the lease address 10.0.4.21: $(tail -5 "$work/sim.err")"

refused=$(session 10.0.4.77)
if echo "$refused" | grep -q "Free heap size: "; then
    fail "10.0.4.77 got a shell in the mode disabled: $refused"
fi
grep -q "Refused 10.0.4.77:[0-9]*: access disabled" "$work/sim.out" "$work/sim.err" ||
    fail "no refusal of 10.0.4.77 logged"

# The HTTP API's rule, for the same two addresses (setting the mode it has: no change).
code() { # <source address>
    inside curl -s -o /dev/null -w '%{http_code}' --max-time 10 --interface "$1" -X POST \
        'http://10.0.4.20/api/access?mode=disabled'
}
[ "$(code 10.0.4.21)" = 200 ] || fail "the HTTP API refused the lease address: $(code 10.0.4.21)"
[ "$(code 10.0.4.77)" = 403 ] || fail "the HTTP API admitted 10.0.4.77: $(code 10.0.4.77)"
exit $status
