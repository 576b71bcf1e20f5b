# What the simulator's shell tests share, sourced after `set -u`: a work folder, the outcome, the
# simulator's process and its clean-up, bounded waits on its log.
#
#   work=$(sim_test_work <name>)   a fresh folder under /tmp, removed at exit
#   sim_test_start <sim> <opts...> the simulator in the background, its state in $work/state, its
#                                  log in $work/sim.out and standard error in $work/sim.err
#   on_cleanup() { ...; }          (optional) run at exit before the simulator is stopped
#   fail <text>                    reports a failure; the test ends with status 1
#   wait_until <tries> <cmd...>    polls cmd every 0.1 s until it succeeds, at most tries times
#   log_has <text>                 the simulator's log holds text
status=0
sim_pid=
work=

fail() { echo "FAIL: $*"; status=1; }

sim_test_work() { # <name>
    mktemp -d "/tmp/vesk_$1_XXXXXX"
}

sim_test_cleanup() {
    if declare -F on_cleanup >/dev/null; then on_cleanup; fi
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    [ -n "$work" ] && rm -rf "$work"
}
trap sim_test_cleanup EXIT

sim_test_start() { # <sim> <options...>
    local sim=$1; shift
    mkdir -p "$work/state"
    "$sim" --state-dir="$work/state" "$@" >"$work/sim.out" 2>"$work/sim.err" </dev/null &
    sim_pid=$!
}

wait_until() { # <tries> <command...>
    local tries=$1; shift
    for _ in $(seq "$tries"); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

log_has() { grep -qF -- "$1" "$work/sim.out" 2>/dev/null; }
