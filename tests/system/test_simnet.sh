#!/usr/bin/env bash
# The simulator on TAP devices in network namespaces made by tools/simnet: the USB network's
# interface answers ping at its static address from inside its namespace; two simulators in two
# namespaces run side by side, each reached only in its own (the first one stopped, its namespace
# gets no answer while the second's still does); no 10.0.4.x address appears in the machine's
# root namespace; tools/simnet down leaves no namespace, device or process behind. A TAP in the
# root namespace is refused. Root only (exit 77: skipped) for all but the refusal.
#
#   test_simnet.sh FIRMWARE_HOST SIMNET
#
# Waits for the firmware are pings with a deadline, bounded in number, never fixed sleeps.
set -u
sim=$1
simnet=$2
work=$(mktemp -d /tmp/vesk_simnet_XXXXXX)
fail() { echo "FAIL: $*"; status=1; }
status=0

# The refusal, in whatever namespace the test runs: in the root one, the simulator must not
# start with a TAP.
if "$sim" --network=tap --tap-name=vesktest0 --state-dir="$work/root" --on-crash=exit \
        >"$work/root.out" 2>"$work/root.err" </dev/null; then
    fail "a TAP in the root namespace was not refused"
elif [ "$(ip -o link show vesktest0 2>/dev/null)" != "" ]; then
    fail "the refused TAP device exists"
elif ! grep -q "root network namespace" "$work/root.err"; then
    fail "no refusal message: $(cat "$work/root.err")"
fi

if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/net/tun ]; then
    echo "skipped: the namespaces need root and /dev/net/tun"
    rm -rf "$work"
    [ $status -eq 0 ] && exit 77 || exit 1
fi

a=vesk-$$-a
b=vesk-$$-b
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    "$simnet" down "$a" >/dev/null 2>&1
    "$simnet" down "$b" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

if ! "$simnet" up "$a" || ! "$simnet" up "$b"; then
    echo "skipped: network namespaces are not available here"
    exit 77
fi

for ns in "$a" "$b"; do
    mkdir -p "$work/$ns"
    "$simnet" run "$ns" "$sim" --network=tap --state-dir="$work/$ns" --on-crash=exit \
        >"$work/$ns.out" 2>"$work/$ns.err" </dev/null &
    pids+=($!)
done

# The device answers once its interface is up: one ping after the other until the first answer
# (at most 120 tries, each ending at its own answer or after 1 s without: a first boot formats
# the card, slow on a loaded machine), then three in a row.
first_answer() {
    for _ in $(seq 120); do
        "$simnet" run "$1" ping -q -c 1 -W 1 10.0.4.20 >/dev/null 2>&1 && return 0
    done
    return 1
}
for ns in "$a" "$b"; do
    if ! first_answer "$ns"; then
        fail "no answer to ping in $ns after 120 tries: $(tail -20 "$work/$ns.err")"
    elif ! "$simnet" run "$ns" ping -q -c 3 -w 30 10.0.4.20 >"$work/$ns.ping"; then
        fail "not three answers in $ns: $(cat "$work/$ns.ping") $(tail -20 "$work/$ns.err")"
    fi
done
if ip -4 -o addr show | grep -q '10\.0\.4\.'; then
    fail "a 10.0.4.x address in the root namespace: $(ip -4 -o addr show | grep '10\.0\.4\.')"
fi

# The first simulator gone (power removed), only its namespace loses the device.
kill -TERM "${pids[0]}"
wait "${pids[0]}"
code=$?
[ $code -eq 0 ] ||
    fail "the first simulator ended with $code on SIGTERM: $(tail -20 "$work/$a.err")"
if "$simnet" run "$a" ping -q -c 1 -w 3 10.0.4.20 >/dev/null 2>&1; then
    fail "an answer in $a with its simulator gone"
fi
"$simnet" run "$b" ping -q -c 3 -w 30 10.0.4.20 >"$work/$b.ping2" ||
    fail "no answer in $b once the simulator in $a stopped: $(cat "$work/$b.ping2")" \
        "$(tail -20 "$work/$b.err")"

# Down with the second simulator still running: it ends with its namespace.
"$simnet" down "$a"
"$simnet" down "$b"
for ns in "$a" "$b"; do
    [ -e "/run/netns/$ns" ] && fail "namespace $ns left behind"
done
# A process that has ended but that this shell has not reaped yet (a zombie) is not left behind;
# nor is one still ending: it leaves its namespace early in its exit, before it is a zombie, so
# it is given a bounded while to get there.
running() {
    [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
for p in "${pids[@]}"; do
    for _ in $(seq 100); do
        running "$p" || break
        sleep 0.1
    done
    running "$p" && fail "process $p left behind: $(cat "/proc/$p/stat" 2>/dev/null)"
done
exit $status
