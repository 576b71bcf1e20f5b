#!/usr/bin/env bash
# The Wi-Fi service over a TAP in a namespace of its own (tools/simnet): the co-processor model's
# access point bridges channel 2 to air0 (192.168.77.2/24, the LAN's MTU 1005) where Debian's
# dnsmasq leases 192.168.77.50-59. The device joins its saved network at boot, gets a lease from
# dnsmasq, answers ping at it; a 1514-byte frame from the LAN (MTU raised to 1500, ping with
# "don't fragment") is dropped by the model and counted. Root, /dev/net/tun, dnsmasq, mtools
# needed (exit 77: skipped).
#
#   test_wifi_tap.sh FIRMWARE_HOST SIMNET MKIMAGE SIMCTL
#
# Every wait is a bounded loop of short polls that ends at the first sign of what it waits for.
set -u
sim=$1
simnet=$2
mkimage=$3
simctl=$4
if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/net/tun ]; then
    echo "skipped: the namespace needs root and /dev/net/tun"
    exit 77
fi
for tool in dnsmasq mcopy sfdisk ping python3; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/sim_test_lib.sh"
. "$(dirname "$0")/wifi_air_lan.sh"
work=$(sim_test_work wifitap)
ns=vesk-$$-wifi
on_cleanup() { "$simnet" down "$ns" >/dev/null 2>&1; }
if ! "$simnet" up "$ns"; then
    echo "skipped: network namespaces are not available here"
    exit 77
fi
inside() { "$simnet" run "$ns" "$@"; }

# The LAN: air0 with the access point's network and dnsmasq on it (no DNS, leases only).
wifi_air_lan_up "$simnet" "$ns" "$work/leases" "$work/dnsmasq.out"

# The card with the saved network.
mkdir -p "$work/state"
"$mkimage" --size 512M "$work/state/emmc.img" >/dev/null || { fail "mkimage"; exit 1; }
start=$(sfdisk -d "$work/state/emmc.img" | sed -n 's/.*start= *\([0-9]*\), size.*/\1/p' | sed -n 2p)
drive="$work/state/emmc.img@@$((start * 512))"
printf '%s' '{"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":"lab-pass-1",' \
    '"security":"wpa2"},"ip_config":{"management":"dhcp","type":"v4"}}}' >"$work/wifi.json"
mmd -i "$drive" ::/apps_data ::/apps_data/wifi && mcopy -i "$drive" "$work/wifi.json" \
    ::/apps_data/wifi/settings.json || { fail "mtools"; exit 1; }

inside "$sim" --network=none --wifi-network=tap --wifi-tap-name=air0 \
    --wifi-ap=LabNet,wpa2,lab-pass-1 --state-dir="$work/state" --on-crash=exit \
    >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!

if ! wait_until 600 log_has "IPv4 address:"$'\t'"192.168.77.5"; then
    fail "no lease: $(grep -a WifiSrv "$work/sim.out" | tail -5) $(tail -5 "$work/sim.err")" \
        "$(cat "$work/dnsmasq.out")"
    exit 1
fi
lease=$(grep -ao "IPv4 address:"$'\t'"192\.168\.77\.5[0-9]" "$work/sim.out" | head -1 | cut -f2)
grep -q " $lease " "$work/leases" || fail "dnsmasq's leases do not name $lease: $(cat "$work/leases")"
inside ping -c 2 -W 2 "$lease" >"$work/ping.out" 2>&1 || fail "no answer to ping: $(cat "$work/ping.out")"

# A full Ethernet frame from the LAN (1514 bytes) does not fit the link: dropped and counted.
oversize() { python3 "$simctl" "$work/state" wifi status | sed -n 's/.* oversize [0-9]*\/\([0-9]*\).*/\1/p'; }
before=$(oversize)
inside ip link set air0 mtu 1500
inside ping -c 1 -W 1 -M do -s 1472 "$lease" >/dev/null 2>&1 && fail "a 1514-byte frame was answered"
grown() { [ "$(oversize)" -gt "${before:-0}" ]; }
wait_until 50 grown ||
    fail "the 1514-byte frame was not counted: $(python3 "$simctl" "$work/state" wifi status)"
grep -qa "CRASH" "$work/sim.out" && fail "the simulator crashed: $(grep -a -A5 CRASH "$work/sim.out")"
exit $status
