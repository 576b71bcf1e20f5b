# shellcheck shell=bash
# The Wi-Fi tests' LAN, sourced: in namespace NS (tools/simnet, already up) TAP air0 with the
# access point's network (192.168.77.2/24, MTU 1005) and Debian's dnsmasq on it in the background
# (no DNS, leases 192.168.77.50-59 only, written to LEASES; its output to LOG).
#
#   wifi_air_lan_up SIMNET NS LEASES LOG
wifi_air_lan_up() {
    local simnet=$1 ns=$2 leases=$3 log=$4
    "$simnet" run "$ns" ip tuntap add dev air0 mode tap
    "$simnet" run "$ns" ip addr add 192.168.77.2/24 dev air0
    "$simnet" run "$ns" ip link set air0 mtu 1005 up
    "$simnet" run "$ns" dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 \
        --interface=air0 --bind-interfaces \
        --dhcp-range=192.168.77.50,192.168.77.59,255.255.255.0,1h \
        --dhcp-leasefile="$leases" --pid-file= >"$log" 2>&1 &
}
