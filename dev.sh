#!/usr/bin/env bash
# Sets up, builds, runs and tests the simulated device.
#
#   ./dev.sh run [simulator options]   build the simulator and start it
#   ./dev.sh test [ctest options]      build the test build (-O2 with AddressSanitizer and
#                                      UndefinedBehaviorSanitizer) and run every test
#                                      (without options, the cases that failed run once more,
#                                      two at a time, and are named when they pass then)
#   ./dev.sh check [stage...]          the other checks of CI, stage by stage (all of them
#                                      without a name): format (the sources' layout), layout
#                                      (no include runs up the ranks of the folders; every
#                                      asset path the sources name is in the asset pack), device
#                                      (the firmware for the Cortex-M33: its links, size report
#                                      and pure-logic tests under QEMU), threads (the suites
#                                      labelled threads under ThreadSanitizer), sim (the
#                                      simulator's optimised build with the benchmarks, each
#                                      run once briefly),
#                                      loaded-timing (the timing-heavy suites on a loaded
#                                      machine), fuzz (a bounded fuzzing run of the readers of
#                                      outside files, of HTTP and of the co-processor link's
#                                      frames)
#   ./dev.sh setup                     install what the build needs and configure both builds
#
# Packages come from Debian with apt-get (as root, or through sudo), and so does the IP stack's
# source (Debian's source package lwip, fetched once into build/third_party for every build
# folder by tools/fetch_lwip.py); nothing is fetched by hand.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$top"

# Every Debian package the build, the simulator and the tests use.
packages=(
    g++ cmake ninja-build pkg-config git python3
    libgtest-dev libgmock-dev libbenchmark-dev
    tzdata dosfstools mtools fdisk exfatprogs sox
    libmbedtls-dev libssl-dev openssl zlib1g-dev libcjson-dev libpng-dev libqrencode-dev zbar-tools
    librlottie-dev
    clang-format clang libclang-rt-dev lld gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev
    libstdc++-arm-none-eabi-newlib qemu-system-arm
    dpkg-dev xz-utils
    xfonts-base pcf2bdf
    libslirp-dev iproute2 iputils-ping netcat-openbsd socat
    tmux
    udhcpc iperf dnsmasq-base
    curl python3-websockets
    chrony
    mosquitto mosquitto-clients python3-paho-mqtt
    gkermit ckermit
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        echo "dev.sh: installing packages needs root (run as root or install sudo)" >&2; exit 1
    fi
}

install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "dev.sh: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        as_root apt-get update -qq
        as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    # The IP stack's source, once: apt-get source through a private list derived from the
    # machine's apt sources, with apt's state kept in build/third_party/apt.
    python3 tools/fetch_lwip.py build/third_party
}

# Parallel jobs of the builds (VESK_JOBS overrides, on a machine others share). The checks' tests
# run twice as many at once: many of them wait on board time, peers or sockets much of their
# run, and one a processor leaves a fifth of the processors idle. The run of every test
# (`./dev.sh test`) takes as many: at three times as many (233 s against 295 s on two
# processors) the simulator cases that poll the panels on the host's clock failed under the load
# once the system suites had grown.
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
test_jobs=$((2 * jobs))
all_test_jobs=$((2 * jobs))

# Configures a build folder the first time, and again whenever the settings below change (an
# existing folder then takes them at its next build).
configure() { # <build dir> <cmake args...>
    local dir=$1; shift
    local stamp="$dir/dev_sh_settings"
    if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
        cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
        printf '%s' "$*" > "$stamp"
    fi
}

# The simulator's build, optimised as the Release build is (-O3, whose warnings differ from -O2's),
# with debug information, without sanitizers; the benchmarks are built here, where their timings
# mean something.
configure_sim()  {
    configure build/sim -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O3 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g -DNDEBUG"
}

# The sanitized builds' debug information: line tables and functions (-g1), which is what a
# sanitizer's report and a backtrace show (file:line of every frame); without the variables'
# and types' descriptions of -g their objects are a fraction of the size, and the many large
# test executables compile and link faster.
sanitized_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# The test build, where every test runs once: the code under test at -O2 with AddressSanitizer
# and UndefinedBehaviorSanitizer, which see what the optimiser exposes in the same pass.
configure_test() {
    configure build/debug -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=address,undefined \
        -DVESK_BUILD_BENCHMARKS=OFF "${sanitized_flags[@]}"
}

# A build folder's first run of its tests starts the longest ones first, as later runs do: ctest
# orders the tests by the time each took in the folder's runs so far
# (Testing/Temporary/CTestCostData.txt), which a new folder lacks, so it starts from
# tests/test_costs/<folder>.txt (the tests of two seconds and more in a run of that folder, in
# ctest's own form); a test the file does not name starts after those, in its order. Without it,
# the longest cases (the system tests, registered last) would start last and end alone.
seed_test_costs() { # <build dir>
    local costs=$1/Testing/Temporary/CTestCostData.txt seed=tests/test_costs/${1##*/}.txt
    if [ ! -f "$costs" ] && [ -f "$seed" ]; then
        mkdir -p "${costs%/*}"
        cp "$seed" "$costs"
    fi
}

# Every tracked C++ source as .clang-format has it.
check_format() {
    echo "dev.sh: formatting"
    git ls-files -z '*.cpp' '*.h' | xargs -0 -n 64 -P "$jobs" clang-format --dry-run --Werror
}

# The folder-level include graph of the firmware: no include from a folder into one of a higher
# rank (tools/check_folder_graph.py, on the map of folders the test build's configuration writes;
# the map is brought up to date first, which reconfigures only when a CMake file changed). Then
# every asset path that a firmware source names must be in the asset pack's manifest
# (tools/mkassets check-sources), so an application that lands with a new asset fails here until
# the pack has it.
check_folder_graph() {
    echo "dev.sh: the folders' include graph"
    configure_test
    cmake --build build/debug --target build.ninja >/dev/null
    python3 tools/check_folder_graph.py build/debug/layers/folders.json
    echo "dev.sh: the asset paths the firmware names, against the asset pack's manifest"
    python3 tools/mkassets/mkassets check-sources applications lib
}

# The firmware's libraries compiled for the device's Cortex-M33 (warnings are errors), against
# the kernel API and the port facades, and its device links, which fail when the firmware needs
# anything else from others (targets/k45/device); then their sizes, and the pure-logic tests on
# the Cortex-M33 of QEMU's mps2-an505 board, which end with "N passed, 0 failed".
check_device_build() {
    echo "dev.sh: the firmware for Cortex-M33"
    configure build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DVESK_FIRMWARE_ONLY=ON \
        -DCMAKE_BUILD_TYPE=Release
    cmake --build build/arm -j "$jobs"
    build_output_only build/arm --target vesk_device_size_report
    echo "dev.sh: pure-logic tests on the Cortex-M33 (QEMU mps2-an505)"
    build_output_only build/arm --target vesk_logic_tests_run
}

# A build step's own output without ninja's progress lines; fails as the build does.
build_output_only() {
    cmake --build "$@" 2>&1 | { grep -v '^\[' || true; }
}

# The simulator's own build, as `./dev.sh run` makes it (optimised, no sanitizers: its warnings
# are errors too), with the host tools and the benchmarks; then every benchmark once, briefly (a
# smoke run: no figure is judged, but one that crashes or fails fails the stage). Its tests are
# the test build's.
check_sim_build() {
    echo "dev.sh: the simulator's optimised build, the tools and the benchmarks"
    configure_sim
    cmake --build build/sim -j "$jobs" --target vesk_sim_build
    echo "dev.sh: every benchmark once, briefly"
    (cd build/sim && ctest --output-on-failure -j "$jobs" -L '^benchmark_smoke$')
}

# The timing-heavy suites (the kernel, the simulator core and the board's models, the hardware
# layer and the drivers) on a loaded machine, in the test build (built already, and slower than the
# optimised one under its sanitizers, which only loads the machine more): twice as many tests at
# once as there are jobs, while as many busy loops as jobs keep every processor taken. A test that
# judges time by the host's clock or scheduling instead of the board's time base or the kernel's
# virtual or manual clock fails here rather than on a user's first run of the suite; where a
# host this loaded serves the firmware later than the board's time allows (an interrupt, a board
# event), the tests count it on board time rather than fail. Every case of these labels runs.
check_loaded_timing() {
    echo "dev.sh: the timing-heavy suites on a loaded machine"
    configure_test
    cmake --build build/debug -j "$jobs" --target vesk_tests_kernel vesk_tests_sim vesk_tests_hal
    seed_test_costs build/debug
    local status=0 started=$SECONDS
    loaded_timing_busy=()  # global: the EXIT trap ends the loops however the script ends
    trap 'kill "${loaded_timing_busy[@]}" 2>/dev/null || true' EXIT
    for _ in $(seq "$jobs"); do
        (while :; do :; done) &
        loaded_timing_busy+=($!)
    done
    (cd build/debug && ctest --output-on-failure -j "$test_jobs" -L '^(kernel|sim|hal)$') ||
        status=$?
    kill "${loaded_timing_busy[@]}" 2>/dev/null || true
    wait "${loaded_timing_busy[@]}" 2>/dev/null || true
    trap - EXIT
    echo "dev.sh: the loaded run took $((SECONDS - started)) s"
    return "$status"
}

# The fuzz targets (tests/fuzz, clang's libFuzzer with ASan and UBSan), each for a bounded time
# from its seed corpus, one a processor at once, its findings kept in build/fuzz/<target>_work
# between runs: any crash, sanitizer report or leak fails the check, and the input that caused it
# is left in build/fuzz.
check_fuzz() {
    echo "dev.sh: fuzzing the readers of outside files, HTTP and the co-processor link (bounded)"
    if [ ! -f build/fuzz/build.ninja ]; then
        cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_BUILD_TYPE=Debug >/dev/null
    fi
    cmake --build build/fuzz -j "$jobs"
    local name status=0
    fuzzing=()
    fuzz_in_background anim_file "-dict=$top/tests/fuzz/anim_file.dict" "$top/build/fuzz/anim_file_corpus"
    fuzz_in_background mongoose_http "" "$top/tests/fuzz/mongoose_http_corpus"
    # The SNTP client's answer checks (a transmit timestamp and an answer of 48 bytes, a little more).
    fuzz_in_background mongoose_sntp -max_len=64 ""
    fuzz_in_background mongoose_mqtt -max_len=512 ""
    # The co-processor link's frame and record readers, from an empty corpus (frames of at most
    # 1024 bytes, a little more to cover inputs past a frame).
    fuzz_in_background intercom_records -max_len=1536 ""
    # The USB network function's NTB16 reader (blocks of at most 3200 bytes, a little more).
    fuzz_in_background ncm_ntb -max_len=3300 ""
    # The USB power delivery sink's message reader (a receive buffer of 32 bytes, a little more).
    fuzz_in_background usb_pd_message -max_len=48 ""
    # The GUI library's image decoders (images in the tests are small: up to 4 KiB).
    fuzz_in_background lvgl_image -max_len=4096 "$top/tests/fuzz/lvgl_image_corpus"
    # The update's manifest and release directory (a manifest of at most 2047 bytes; directories
    # in the tests are a few KiB).
    fuzz_in_background update_documents -max_len=4096 "$top/tests/fuzz/update_documents_corpus"
    # The MQTT link documents (payloads of at most 2048 bytes, a little more).
    fuzz_in_background mqtt_link_documents -max_len=2200 ""
    wait
    for name in "${fuzzing[@]}"; do
        cat "build/fuzz/$name.summary"
        [ "$(cat "build/fuzz/$name.status")" -eq 0 ] || status=1
    done
    return "$status"
}

# Runs a fuzzer as run_fuzzer does, in the background, at most one a processor at once: its
# summary goes to build/fuzz/<name>.summary and its status to build/fuzz/<name>.status.
fuzz_in_background() { # <name> <extra option or ""> <seed corpus or "">
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    {
        local status=0
        run_fuzzer "$@" || status=$?
        echo "$status" >"build/fuzz/$1.status"
    } >"build/fuzz/$1.summary" 2>&1 &
    fuzzing+=("$1")
}

run_fuzzer() { # <name> <extra option or ""> <seed corpus or "">
    local name=$1 extra=$2 seeds=$3 status=0
    mkdir -p "build/fuzz/${name}_work"
    (cd build/fuzz && "./${name}_fuzz" ${extra:+"$extra"} -max_total_time=30 -seed=1 \
        -print_final_stats=1 "${name}_work" ${seeds:+"$seeds"}) >"build/fuzz/$name.log" 2>&1 || status=$?
    grep -E '^(==|Done|SUMMARY|artifact_prefix)|ERROR' "build/fuzz/$name.log" || true
    [ "$status" -eq 0 ] || echo "dev.sh: the fuzzer $name failed ($status), see build/fuzz/$name.log"
    return "$status"
}

# The suites labelled threads (the kernel, the core and every service that runs threads),
# concurrency or mongoose (the network layer's manager, woken from several threads) under
# ThreadSanitizer.
check_thread_sanitizer() {
    echo "dev.sh: the suites labelled threads under ThreadSanitizer"
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread \
        -DVESK_BUILD_BENCHMARKS=OFF "${sanitized_flags[@]}"
    cmake --build build/tsan -j "$jobs" --target vesk_tests_threads vesk_tests_concurrency \
        vesk_tests_mongoose
    seed_test_costs build/tsan
    (cd build/tsan && ctest --output-on-failure -j "$test_jobs" -L '^(threads|concurrency|mongoose)$' \
        ${tsan_pending:+-E "$tsan_pending"})
}
# Cases left out of the ThreadSanitizer run (they still run in the test build), as an extended
# regular expression of names: the audio service's playback cases judge the speaker's samples
# against the output's real time, which a host slowed down by ThreadSanitizer misses now and then
# (a refill comes late and a half of silence plays); they are kept out of the loaded-machine run
# for the same reason. The service's other cases stay in.
tsan_pending='^AudioService\.(ShortFilePlaysThenSilenceThenStops|VolumeScalesTheSound|'
tsan_pending+='SoxMeasuresAToneAtTheVolumesLevel|SecondPlayReplacesTheFirstMidStream)$'

# The stages of `./dev.sh check`, in the order CI runs them.
check_stages=(format layout device threads sim loaded-timing fuzz)

check_stage() { # <stage>
    case "$1" in
        format) check_format ;;
        layout) check_folder_graph ;;
        device) check_device_build ;;
        threads) check_thread_sanitizer ;;
        sim) check_sim_build ;;
        loaded-timing) check_loaded_timing ;;
        fuzz) check_fuzz ;;
        *) echo "dev.sh: no check stage '$1' (stages: ${check_stages[*]})" >&2; return 2 ;;
    esac
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    setup)
        install_packages
        configure_sim
        configure_test
        ;;
    run)
        install_packages
        configure_sim
        cmake --build build/sim --target firmware_host -j "$jobs"
        exec build/sim/platform/sim/firmware_host "$@"
        ;;
    test)
        install_packages
        configure_test
        cmake --build build/debug -j "$jobs"
        seed_test_costs build/debug
        cd build/debug
        [ $# -eq 0 ] || exec ctest --output-on-failure -j "$all_test_jobs" "$@"
        # The whole run, with the cases that failed in it run once more, two at a time: on a
        # machine loaded by the whole run a simulator case that polls its panels from outside can
        # miss a picture. A case that fails again fails the run; one that passes the second time
        # is named, so that it is looked into, not forgotten.
        ctest --output-on-failure -j "$all_test_jobs" && exit 0
        failed=$(sed -n 's/^[0-9]*:\(.*\)$/\1/p' Testing/Temporary/LastTestsFailed.log)
        echo "dev.sh: running the failed cases again, two at a time: $(echo $failed)"
        ctest --output-on-failure -j 2 --rerun-failed || exit 1
        echo "dev.sh: failed under the full run's load and passed alone: $(echo $failed)"
        ;;
    check)
        install_packages
        [ $# -gt 0 ] || set -- "${check_stages[@]}"
        for stage in "$@"; do check_stage "$stage"; done
        ;;
    *)
        sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
