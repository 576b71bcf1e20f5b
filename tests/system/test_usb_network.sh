#!/usr/bin/env bash
# The USB network's services from the attached computer's side, the simulator on a TAP device in
# a namespace of its own (tools/simnet): Debian's udhcpc gets 10.0.4.21 with the mask, domain
# "usb", a lease of 86400 s and server id 10.0.4.20, and no router or DNS, and its renewal (from
# its address alone) is acknowledged; a second client gets .22, and its Request for .21 (held by
# the first) no answer; mDNS answers "<host name>.local" with 10.0.4.20 and the web service
# "_http._tcp" with its text "path=/"; echo requests of 3000 and 8000 bytes are answered; iperf
# runs a 2-second measurement against the device and prints its figure next to the same on the
# namespace's loopback. Root, /dev/net/tun, udhcpc and iperf
# needed (exit 77: skipped).
#
#   test_usb_network.sh FIRMWARE_HOST SIMNET
#
# Waits for the firmware are bounded in number and end at the first answer, never fixed sleeps.
set -u
sim=$1
simnet=$2
peer=$(dirname "$0")/usb_network_peer.py
if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/net/tun ]; then
    echo "skipped: the namespace needs root and /dev/net/tun"
    exit 77
fi
for tool in udhcpc iperf python3; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/vesk_usbnet_XXXXXX)
ns=vesk-$$-usb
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
# The computer's side starts without an address: DHCP gives it one.
inside ip addr flush dev usbhost0
inside ip link set usbhost0 address 02:00:00:00:00:a1
inside "$sim" --network=tap --state-dir="$work/state" --on-crash=exit \
    >"$work/sim.out" 2>"$work/sim.err" </dev/null &
pid=$!

# udhcpc's script keeps what the server gave and puts the address on the interface.
cat >"$work/script" <<SCRIPT
#!/bin/sh
[ "\$1" = bound ] || exit 0
echo "ip=\$ip subnet=\$subnet domain=\$domain lease=\$lease serverid=\$serverid" \
    "router=\${router:-} dns=\${dns:-}" >"$work/lease"
ip addr add "\$ip/\$mask" dev "\$interface"
SCRIPT
chmod +x "$work/script"
# Discovers once a second until the device answers (at most 60), then quits with the lease.
inside udhcpc -i usbhost0 -f -q -n -t 60 -T 1 -s "$work/script" >"$work/udhcpc.out" 2>&1 ||
    fail "udhcpc got no lease: $(cat "$work/udhcpc.out") $(tail -5 "$work/sim.err")"
want="ip=10.0.4.21 subnet=255.255.255.0 domain=usb lease=86400 serverid=10.0.4.20 router= dns="
got=$(cat "$work/lease" 2>/dev/null)
[ "$got" = "$want" ] || fail "first lease: '$got', not '$want'"

# A renewal: udhcpc bound again, then told to renew (SIGUSR1), asks from its address (ciaddr)
# without a requested address, and the acknowledgement runs its script's "renew".
cat >"$work/events" </dev/null
cat >"$work/event_script" <<SCRIPT
#!/bin/sh
echo "\$1 \${ip:-} \${lease:-}" >>"$work/events"
SCRIPT
chmod +x "$work/event_script"
# Not through `inside` (a function, whose subshell would take the signal): the script execs.
"$simnet" run "$ns" udhcpc -i usbhost0 -f -t 60 -T 1 -s "$work/event_script" >"$work/renew.out" 2>&1 &
renewer=$!
wait_event() {  # a line of the events file, up to 150 polls
    for _ in $(seq 150); do
        grep -qx "$1" "$work/events" && return 0
        kill -0 "$renewer" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
if wait_event "bound 10.0.4.21 86400"; then
    kill -USR1 "$renewer"
    wait_event "renew 10.0.4.21 86400" ||
        fail "the renewal got no acknowledgement: $(cat "$work/events" "$work/renew.out")"
else
    fail "udhcpc not bound for the renewal: $(cat "$work/events" "$work/renew.out")"
fi
kill "$renewer" 2>/dev/null
wait "$renewer" 2>/dev/null

# A second client (any hardware address in the message).
mac_b=02:00:00:00:00:b2
r=$(inside python3 "$peer" dhcp usbhost0 $mac_b discover)
[ "$r" = "offer 10.0.4.22" ] || fail "second client's offer: $r"
r=$(inside python3 "$peer" dhcp usbhost0 $mac_b request 10.0.4.22)
[ "$r" = "ack 10.0.4.22" ] || fail "second client's request: $r"
r=$(inside python3 "$peer" dhcp usbhost0 $mac_b request 10.0.4.21)
[ "$r" = "none" ] || fail "a Request for the first client's address answered: $r"

# mDNS: the host name and the web service.
r=$(inside python3 "$peer" mdns 10.0.4.21 vornbar.local A)
echo "$r" | grep -qx "A vornbar.local 10.0.4.20" || fail "vornbar.local: $r"
r=$(inside python3 "$peer" mdns 10.0.4.21 _http._tcp.local PTR)
echo "$r" | grep -qx "PTR _http._tcp.local httpd._http._tcp.local" || fail "_http._tcp: $r"
r=$(inside python3 "$peer" mdns 10.0.4.21 httpd._http._tcp.local TXT)
echo "$r" | grep -qx "TXT httpd._http._tcp.local path=/" || fail "httpd TXT: $r"
r=$(inside python3 "$peer" mdns 10.0.4.21 httpd._http._tcp.local SRV)
echo "$r" | grep -qx "SRV httpd._http._tcp.local 80 vornbar.local" || fail "httpd SRV: $r"

# Echo requests of 3000 and 8000 bytes: fragmented both ways, the replies' fragments leave the
# device in a burst. ping succeeds on the first reply of its 3.
for size in 3000 8000; do
    inside ping -c 3 -W 5 -s $size 10.0.4.20 >"$work/ping.out" 2>&1 ||
        fail "ping -s $size: $(tail -2 "$work/ping.out")"
done

# iperf's measurement, its figure printed next to the same on the namespace's loopback.
if inside timeout 30 iperf -c 10.0.4.20 -t 2 -f m >"$work/iperf.out" 2>&1 &&
        grep -q 'Mbits/sec' "$work/iperf.out"; then
    echo "iperf to the device: $(grep 'Mbits/sec' "$work/iperf.out" | tail -1)"
else
    fail "iperf: $(cat "$work/iperf.out")"
fi
inside ip link set lo up
"$simnet" run "$ns" timeout 20 iperf -s -B 127.0.0.1 >/dev/null 2>&1 &
loopback_server=$!
for _ in $(seq 50); do
    inside timeout 10 iperf -c 127.0.0.1 -t 2 -f m >"$work/iperf_lo.out" 2>&1 &&
        grep -q 'Mbits/sec' "$work/iperf_lo.out" && break
    sleep 0.1
done
echo "iperf on loopback:   $(grep 'Mbits/sec' "$work/iperf_lo.out" | tail -1)"
kill "$loopback_server" 2>/dev/null
wait "$loopback_server" 2>/dev/null
exit $status
