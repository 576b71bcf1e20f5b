// The control channel of a running simulator, driven from outside the process with
// tools/simctl: an interrupt raised into the interrupt controller, a reset, a power removal and
// the loss of the backup domain, the real-time clock moved to the host's time, pins and the
// crystals' clock security, the eMMC's image, what a viewer asks, and the event trace that
// records what the hardware saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;

namespace {

// The trace's lines that contain every one of `parts`, as indexes into the trace.
std::vector<size_t> find_lines(const std::vector<std::string>& lines,
                               const std::vector<std::string>& parts) {
    std::vector<size_t> at;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string& p : parts) all = all && lines[i].find(p) != std::string::npos;
        if (all) at.push_back(i);
    }
    return at;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(ControlChannel, InterruptResetAndPowerFromOutsideWithTheTrace) {
    StateDir state;
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();

    // A line no module of the firmware enables (the DMA2D's).
    EXPECT_EQ(simctl(state.path, "irq raise 118").status, 0);
    vesk_test::CommandResult status = simctl(state.path, "irq status 118");
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_EQ(status.output, "enabled 0 pending 1 active 0 priority 0\n") << "latched, not enabled";
    vesk_test::CommandResult help = simctl(state.path, "help");
    EXPECT_THAT(help.output, HasSubstr("irq raise LINE [after US]"));
    EXPECT_THAT(help.output, HasSubstr("backup-loss"));
    vesk_test::CommandResult bad = simctl(state.path, "nosuch");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.output, HasSubstr("error: unknown verb 'nosuch'"));
    EXPECT_EQ(simctl(state.path, "irq raise 999").status, 1);

    EXPECT_EQ(simctl(state.path, "reset").status, 0);
    ASSERT_TRUE(sim.wait_for_count("Startup complete\r\n", 2)) << sim.log() << sim.errors();
    status = simctl(state.path, "irq status 118");
    EXPECT_EQ(status.output, "enabled 0 pending 0 active 0 priority 0\n") << "registers reset";

    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::vector<std::string> lines = split_lines(read_file(trace));
    const auto first_start = find_lines(lines, {"\"board\"", "\"start\"", "\"reset_count\":0"});
    const auto raise = find_lines(lines, {"\"irq_ctrl\"", "\"raise\"", "\"line\":118"});
    const auto reset =
        find_lines(lines, {"\"board\"", "\"power\"", "\"system-reset\"", "\"cause\":\"control\""});
    const auto second_start = find_lines(lines, {"\"board\"", "\"start\"", "\"reset_count\":1"});
    const auto off =
        find_lines(lines, {"\"board\"", "\"power\"", "\"power-removal\"", "\"cause\":\"control\""});
    ASSERT_EQ(first_start.size(), 1u) << read_file(trace);
    ASSERT_EQ(raise.size(), 1u);
    ASSERT_EQ(reset.size(), 1u);
    ASSERT_EQ(second_start.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_LT(first_start[0], raise[0]);
    EXPECT_LT(raise[0], reset[0]);
    EXPECT_LT(reset[0], second_start[0]);
    EXPECT_LT(second_start[0], off[0]);
    // Each boot programs the clock tree to 160 MHz.
    EXPECT_EQ(find_lines(lines, {"\"rcc\"", "\"core-clock\"", "\"hz\":160000000"}).size(), 2u);
}

// Losing the backup domain removes the backup SRAM: the Debug flag kept there is gone at the next
// start, which then logs at the default level.
TEST(ControlChannel, BackupDomainLossClearsTheBackupSram) {
    StateDir state;
    std::string bkpsram(2048, '\0');
    const uint32_t magic = 0xB00B0005u, version = 1, flags = 1;  // Debug
    memcpy(&bkpsram[0], &magic, 4);
    memcpy(&bkpsram[4], &version, 4);
    memcpy(&bkpsram[8], &flags, 4);
    write_file(state.file("bkpsram.bin"), bkpsram);
    {
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
        EXPECT_THAT(sim.log(), HasSubstr("[D][SvcStartup]"));
        EXPECT_EQ(simctl(state.path, "backup-loss").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    EXPECT_FALSE(exists(state.file("bkpsram.bin")));
    {
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
        EXPECT_EQ(sim.log().find("[D][SvcStartup]"), std::string::npos);
        sim.signal(SIGINT);
        EXPECT_EQ(sim.wait_exit(), 0);
    }
    const std::string after = read_file(state.file("bkpsram.bin"));
    ASSERT_EQ(after.size(), 2048u);
    uint32_t kept_flags = 0xFFFFFFFFu;
    memcpy(&kept_flags, &after[8], 4);
    EXPECT_EQ(kept_flags, 0u) << "a fresh record";
}

namespace {

constexpr int64_t kDefaultTimestamp = 1767225600;  // 2026-01-01 00:00:00

// The timestamp the probe build logs at each start: the `n`th one (from 1), -1 when it does not
// come.
int64_t probe_timestamp(SimProcess& sim, size_t n) {
    const std::string head = "RTC timestamp ";
    if (!sim.wait_for_count(head, n)) return -1;
    size_t at = 0;
    for (size_t i = 1; i <= n; ++i) at = sim.log().find(head, i == 1 ? 0 : at + 1);
    // The whole line.
    const auto deadline = Clock::now() + kGenerous;
    while (sim.log().find("\r\n", at) == std::string::npos && Clock::now() < deadline &&
           sim.running())
        sim.read_for(std::chrono::milliseconds(100));
    return strtoll(sim.log().c_str() + at + head.size(), nullptr, 10);
}

int64_t host_seconds() {
    return strtoll(vesk_test::run_command("date -u +%s").output.c_str(), nullptr, 10);
}

// The calendar's timestamp in milliseconds as "rtc status" gives it, -1 without one.
int64_t rtc_status_ms(const std::string& dir) {
    const vesk_test::CommandResult r = simctl(dir, "rtc status");
    const size_t at = r.output.find("timestamp ");
    if (r.status != 0 || at == std::string::npos) return -1;
    char* end = nullptr;
    const int64_t seconds = strtoll(r.output.c_str() + at + 10, &end, 10);
    return *end == '.' ? seconds * 1000 + strtoll(end + 1, nullptr, 10) : -1;
}

int64_t host_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// The RTC's calendar lives in the state directory on the host's time. The first start finds no
// clock-set marker and sets 2026-01-01 00:00:00; the control channel then moves the calendar to
// the host's time, and the firmware's timestamp is within a second of `date -u +%s` at the start
// after a reset and in a new process after a power removal. Losing the backup domain takes the
// marker with it: the next start sets 2026-01-01 again.
TEST(ControlChannel, RtcAcrossResetsPowerRemovalAndBackupDomainLoss) {
    StateDir state;
    {
        SimProcess sim(VESK_FIRMWARE_HOST_RTC_PROBE,
                       {"--state-dir=" + state.path, "--on-crash=exit"});
        const int64_t first = probe_timestamp(sim, 1);
        EXPECT_GE(first, kDefaultTimestamp) << sim.log() << sim.errors();
        EXPECT_LE(first, kDefaultTimestamp + 5);
        const int64_t rtc = rtc_status_ms(state.path);
        ASSERT_GT(rtc, 0);
        const int64_t jump = (host_ms() - rtc + 500) / 1000;
        EXPECT_EQ(simctl(state.path, "rtc jump +" + std::to_string(jump)).status, 0);
        EXPECT_EQ(simctl(state.path, "reset").status, 0);
        const int64_t after_reset = probe_timestamp(sim, 2);
        EXPECT_LE(llabs(after_reset - host_seconds()), 1) << sim.log();
        sim.signal(SIGINT);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    for (const char* file : {"rtc.bin", "tamp.bin", "rcc_bdcr.bin", "bkpsram.bin"})
        EXPECT_TRUE(exists(state.file(file))) << file;
    {
        SimProcess sim(VESK_FIRMWARE_HOST_RTC_PROBE,
                       {"--state-dir=" + state.path, "--on-crash=exit"});
        const int64_t after_power_removal = probe_timestamp(sim, 1);
        EXPECT_LE(llabs(after_power_removal - host_seconds()), 1) << sim.log() << sim.errors();
        EXPECT_EQ(simctl(state.path, "backup-loss").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    for (const char* file : {"rtc.bin", "tamp.bin", "rcc_bdcr.bin", "bkpsram.bin"})
        EXPECT_FALSE(exists(state.file(file))) << file;
    {
        SimProcess sim(VESK_FIRMWARE_HOST_RTC_PROBE,
                       {"--state-dir=" + state.path, "--on-crash=exit"});
        const int64_t after_loss = probe_timestamp(sim, 1);
        EXPECT_GE(after_loss, kDefaultTimestamp) << sim.log() << sim.errors();
        EXPECT_LE(after_loss, kDefaultTimestamp + 5);
        sim.signal(SIGINT);
        EXPECT_EQ(sim.wait_exit(), 0);
    }
}

// Pins and the crystals' clock security from outside: a pin the board leaves free (PA0 is the
// co-processor's IRQ line) driven and read back; an LSE failure with the crystal still running is
// logged and the device goes on; an HSE failure is logged and resets the device, which starts
// again.
TEST(ControlChannel, PinsAndClockSecurityFromOutside) {
    StateDir state;
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();

    EXPECT_EQ(simctl(state.path, "pin PB14 drive pull-up").status, 0);
    EXPECT_EQ(simctl(state.path, "pin PB14 read").output, "1\n");
    EXPECT_EQ(simctl(state.path, "pin PB14 drive low").status, 0);
    EXPECT_EQ(simctl(state.path, "pin PB14 read").output, "0\n");
    EXPECT_THAT(simctl(state.path, "pin PB14 status").output, HasSubstr("mode analog"));
    EXPECT_EQ(simctl(state.path, "pin PZ0 read").status, 1);

    EXPECT_EQ(simctl(state.path, "rcc lse-css alive").status, 0);
    EXPECT_TRUE(sim.wait_for("LSE CSS fired: but LSE is alive\r\n")) << sim.log() << sim.errors();
    EXPECT_EQ(simctl(state.path, "rcc hse-css").status, 0);
    EXPECT_TRUE(sim.wait_for("HSE CSS fired: resetting system\r\n")) << sim.log() << sim.errors();
    ASSERT_TRUE(sim.wait_for_count("Startup complete\r\n", 2)) << sim.log() << sim.errors();
    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::vector<std::string> lines = split_lines(read_file(trace));
    const auto pulled = find_lines(
        lines, {"\"gpio\"", "\"edge\"", "\"pin\":\"PB14\"", "\"level\":0", "\"by\":\"control\""});
    const auto lse = find_lines(lines, {"\"rcc\"", "\"lse-css\"", "\"stopped\":false"});
    const auto hse = find_lines(lines, {"\"rcc\"", "\"hse-css\""});
    const auto reset =
        find_lines(lines, {"\"board\"", "\"power\"", "\"system-reset\"", "\"cause\":\"software\""});
    ASSERT_EQ(pulled.size(), 1u) << read_file(trace);
    ASSERT_EQ(lse.size(), 1u);
    ASSERT_EQ(hse.size(), 1u);
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_LT(pulled[0], lse[0]);
    EXPECT_LT(lse[0], hse[0]);
    EXPECT_LT(hse[0], reset[0]);
}

// The serial ports from outside: the log port and the intercom's port to the co-processor at the
// rates their registers give, the co-processor's other port idle; with frames paced at the line
// rate the boot log still arrives whole and the link syncs, and the peer's CTS (on the idle link)
// and an injected error reach the port.
TEST(ControlChannel, SerialPortsFromOutside) {
    StateDir state;
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit",
                                        "--serial-pacing=on", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
    EXPECT_THAT(simctl(state.path, "usart USART6 status").output,
                ::testing::StartsWith("enabled 1 baud 230547 "));
    // The intercom link's first handshake done.
    ASSERT_TRUE(simctl_wait(
        sim, state.path, "coproc status",
        [](const std::string& out) { return out.find("handshakes 0 ") == std::string::npos; }))
        << sim.log() << sim.errors();
    EXPECT_THAT(simctl(state.path, "usart USART1 status").output,
                ::testing::StartsWith("enabled 1 baud 11428571 "));
    EXPECT_THAT(simctl(state.path, "usart USART2 status").output,
                ::testing::StartsWith("enabled 0 "));
    EXPECT_EQ(simctl(state.path, "usart USART1 cts off").status, 0);
    EXPECT_THAT(simctl(state.path, "usart USART1 status").output, HasSubstr(" cts 0 "));
    EXPECT_EQ(simctl(state.path, "usart USART2 inject framing").status, 0);
    EXPECT_EQ(simctl(state.path, "usart USART9 status").status, 1);
    EXPECT_EQ(simctl(state.path, "usart pacing off").status, 0);
    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::vector<std::string> lines = split_lines(read_file(trace));
    EXPECT_EQ(
        find_lines(lines, {"\"usart\"", "\"enable\"", "\"port\":\"USART6\"", "\"baud\":230547"})
            .size(),
        1u)
        << read_file(trace);
    // Enabled at the link's rate (the intercom's set-up enables the port more than once).
    EXPECT_GE(
        find_lines(lines, {"\"usart\"", "\"enable\"", "\"port\":\"USART1\"", "\"baud\":11428571"})
            .size(),
        1u);
    EXPECT_EQ(find_lines(lines, {"\"usart\"", "\"cts\"", "\"port\":\"USART1\""}).size(), 1u);
}

// What a viewer asks besides the frames: the log port's last lines (after "| ", without carriage
// returns), the mode switch's position as the co-processor holds it, the charger's adapter.
TEST(ControlChannel, LogTailSwitchAndAdapterForAViewer) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();

    vesk_test::CommandResult tail = simctl(state.path, "log tail 3");
    EXPECT_EQ(tail.status, 0);
    const std::vector<std::string> lines = split_lines(tail.output);
    ASSERT_EQ(lines.size(), 3u) << tail.output;
    std::string on_the_port;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("| ", 0), 0u) << l;
        EXPECT_EQ(l.find('\r'), std::string::npos) << l;
        if (l.rfind("| ", 0) == 0) on_the_port += l.substr(2) + "\r\n";
    }
    // The start-up may go on logging after "Startup complete" (on a slow host the matrix
    // driver's and the front display's lines come later): the three are the port's own lines
    // one after the other, and the line the case waited for is in a longer tail.
    EXPECT_TRUE(sim.wait_for(on_the_port)) << tail.output << sim.log();
    EXPECT_THAT(simctl(state.path, "log tail 200").output, HasSubstr("Startup complete"));
    EXPECT_EQ(split_lines(simctl(state.path, "log tail").output).size(), 10u);
    for (const char* bad : {"log tail 201", "log tail x", "log", "log head 3"})
        EXPECT_NE(simctl(state.path, bad).status, 0) << bad;

    EXPECT_EQ(simctl(state.path, "switch").output, "switch 3\n") << "Apps at start";
    EXPECT_EQ(simctl(state.path, "switch 1").status, 0);
    EXPECT_EQ(simctl(state.path, "switch").output, "switch 1\n");

    EXPECT_THAT(simctl(state.path, "charger status").output, HasSubstr("\nvbus none\n"));
    EXPECT_EQ(simctl(state.path, "charger plug sdp").status, 0);
    EXPECT_THAT(simctl(state.path, "charger status").output, HasSubstr("\nvbus sdp\n"));
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// The chips on the board take their scenarios from the control channel: an adapter plugged into
// the charger (its INT pulse in the trace), the light on the sensor; the charger keeps its state
// across a reset, as it keeps its power.
TEST(ControlChannel, ChargerAndLightScenariosFromOutside) {
    StateDir state;
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();

    EXPECT_EQ(simctl(state.path, "charger plug dcp").status, 0);
    EXPECT_NE(simctl(state.path, "charger plug fast").status, 0);
    EXPECT_NE(simctl(state.path, "charger battery 1000").status, 0);
    EXPECT_EQ(simctl(state.path, "charger temp -5").status, 0);
    EXPECT_EQ(simctl(state.path, "charger temp 25").status, 0);
    vesk_test::CommandResult status = simctl(state.path, "charger status");
    EXPECT_EQ(status.status, 0);
    EXPECT_THAT(status.output, HasSubstr("charge status 3")) << "fast charge";
    EXPECT_EQ(simctl(state.path, "light lux 500 0.4").status, 0);
    status = simctl(state.path, "light status");
    unsigned control = 0;
    EXPECT_EQ(sscanf(status.output.c_str(), "control 0x%x", &control), 1) << status.output;
    EXPECT_EQ(control & 0x01, 0x01u) << "the light sensor's service powers the sensor";

    EXPECT_EQ(simctl(state.path, "reset").status, 0);
    ASSERT_TRUE(sim.wait_for_count("Startup complete\r\n", 2)) << sim.log() << sim.errors();
    status = simctl(state.path, "charger status");
    EXPECT_THAT(status.output, HasSubstr("charge status 3")) << "still plugged and charging";
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::vector<std::string> lines = split_lines(read_file(trace));
    const auto plug = find_lines(lines, {"\"bq25798\"", "\"plug\"", "\"source\":\"dcp\""});
    const auto pulses = find_lines(lines, {"\"bq25798\"", "\"event\":\"int\""});
    ASSERT_EQ(plug.size(), 1u) << read_file(trace);
    // The power service leaves only the VBUS-present change unmasked: the plug pulses INT.
    ASSERT_FALSE(pulses.empty()) << read_file(trace);
    EXPECT_GT(pulses[0], plug[0]);
    EXPECT_EQ(find_lines(lines, {"\"bh1730\"", "\"light\"", "\"lux\":500"}).size(), 1u);
}

// The eMMC's image in the state directory: made sparse at --emmc-size (blank here), kept across a
// power removal with what was in it and its size (a later --emmc-size does not change it), its card
// reached through the "emmc" verb; a size the card cannot have is refused on the command line.
TEST(ControlChannel, EmmcImageInTheStateDirectory) {
    StateDir state;
    const std::string image = state.file("emmc.img");
    {
        SimProcess sim(VESK_FIRMWARE_HOST,
                       {"--state-dir=" + state.path, "--emmc-size=64M", "--emmc=blank"});
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
        struct stat st {};
        ASSERT_EQ(stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 64 << 20);
        EXPECT_LT(st.st_blocks * 512, st.st_size) << "sparse";
        // The storage service brings the card up after its power-up wait: in transfer state, at
        // the address it gave.
        const vesk_test::CommandResult status =
            simctl_until(sim, state.path, "emmc status", "state 4 rca 0x0002");
        EXPECT_EQ(status.status, 0) << status.output;
        EXPECT_THAT(status.output, HasSubstr("state 4 rca 0x0002"));
        EXPECT_EQ(simctl(state.path, "emmc program-time 50000").status, 0);
        EXPECT_NE(simctl(state.path, "emmc fault nothing 1").status, 0);
        EXPECT_EQ(simctl(state.path, "power off").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    ASSERT_EQ(vesk_test::run_command("printf 'kept' | dd of=" + vesk_test::shell_quote(image) +
                                     " bs=512 seek=100 conv=notrunc status=none")
                  .status,
              0);
    {
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--emmc-size=128M"});
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
        EXPECT_EQ(simctl(state.path, "power off").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    const std::string kept = read_file(image);
    EXPECT_EQ(kept.size(), 64u << 20);
    EXPECT_EQ(kept.substr(100 * 512, 4), "kept");
    SimProcess bad(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--emmc-size=1K"});
    EXPECT_EQ(bad.wait_exit(), 2) << bad.errors();
}
