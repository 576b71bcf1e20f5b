#!/usr/bin/env bash
# Throughput of the Wi-Fi path next to the USB network's, in the same run of the simulator: iperf
# from a namespace of its own (tools/simnet) to the device's lwiperf server, once at the USB
# network's address (TAP usbhost0, 10.0.4.20) and once at the Wi-Fi lease (the co-processor
# model's access point bridged to TAP air0, dnsmasq on it), and their ratio. Root, /dev/net/tun,
# dnsmasq, iperf and mtools needed. A benchmark: it prints figures and fails only when a
# measurement cannot be made.
#
#   tests/bench/bench_wifi_iperf.sh FIRMWARE_HOST MKIMAGE [SECONDS]
set -u
here=$(cd "$(dirname "$0")" && pwd)
sim=$1
mkimage=$2
seconds=${3:-3}
simnet=$here/../../tools/simnet
[ "$(id -u)" -eq 0 ] && [ -c /dev/net/tun ] || { echo "needs root and /dev/net/tun"; exit 77; }
for tool in dnsmasq iperf mcopy sfdisk; do
    command -v $tool >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/vesk_wifibench_XXXXXX)
ns=vesk-$$-wbench
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    "$simnet" down "$ns" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
"$simnet" up "$ns" || exit 77
inside() { "$simnet" run "$ns" "$@"; }
. "$here/../system/wifi_air_lan.sh"
wifi_air_lan_up "$simnet" "$ns" "$work/leases" /dev/null
mkdir -p "$work/state"
"$mkimage" --size 512M "$work/state/emmc.img" >/dev/null
start=$(sfdisk -d "$work/state/emmc.img" | sed -n 's/.*start= *\([0-9]*\), size.*/\1/p' | sed -n 2p)
drive="$work/state/emmc.img@@$((start * 512))"
printf '%s' '{"version":1,"values":{"credentials":{"ssid":"Bench","passphrase":"",' \
    '"security":"open"},"ip_config":{"management":"dhcp","type":"v4"}}}' >"$work/wifi.json"
mmd -i "$drive" ::/apps_data ::/apps_data/wifi
mcopy -i "$drive" "$work/wifi.json" ::/apps_data/wifi/settings.json
inside "$sim" --network=tap --wifi-network=tap --wifi-tap-name=air0 --wifi-ap=Bench,open \
    --state-dir="$work/state" --on-crash=exit >"$work/sim.out" 2>"$work/sim.err" </dev/null &
pid=$!
lease=
for _ in $(seq 600); do
    lease=$(grep -ao "IPv4 address:"$'\t'"192\.168\.77\.5[0-9]" "$work/sim.out" | head -1 | cut -f2)
    [ -n "$lease" ] && break
    sleep 0.1
done
[ -n "$lease" ] || { echo "no Wi-Fi lease: $(tail -5 "$work/sim.err")"; exit 1; }
measure() { # <address>: Mbit/s
    inside timeout $((seconds + 30)) iperf -c "$1" -t "$seconds" -f m 2>&1 |
        sed -n 's/.* \([0-9.]*\) Mbits\/sec.*/\1/p' | tail -1
}
usb=$(measure 10.0.4.20)
wifi=$(measure "$lease")
[ -n "$usb" ] && [ -n "$wifi" ] || { echo "iperf failed (USB '$usb', Wi-Fi '$wifi')"; exit 1; }
printf 'iperf to the device, %s s each:\n' "$seconds"
printf '  USB network (10.0.4.20)    %8s Mbit/s\n' "$usb"
printf '  Wi-Fi (%s)    %8s Mbit/s\n' "$lease" "$wifi"
python3 -c "import sys; u, w = float(sys.argv[1]), float(sys.argv[2]); print('  Wi-Fi / USB %.3f' % (w / u if u else 0))" "$usb" "$wifi"
