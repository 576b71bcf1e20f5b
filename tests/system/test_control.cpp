// The control channel of a running simulator, driven from outside the process with
// tools/simctl: an interrupt raised into the interrupt controller, a reset, a power removal and
// the loss of the backup domain, pins and the crystals' clock security, and the event trace that
// records what the hardware saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"

using namespace sim_test;
using ::testing::HasSubstr;

namespace {

// tools/simctl STATE_DIR ARGS...: its output and exit code.
vesk_test::CommandResult simctl(const std::string& dir, const std::string& args) {
    return vesk_test::run_command(std::string("python3 ") + VESK_SIMCTL + " --wait 30 " +
                                  vesk_test::shell_quote(dir) + " " + args);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Reads the log port until `text` has appeared `times` times.
bool wait_for_count(SimProcess& sim, const std::string& text, size_t times) {
    const auto deadline = Clock::now() + kGenerous;
    while (count(sim.log(), text) < times) {
        if (Clock::now() >= deadline || !sim.running()) return count(sim.log(), text) >= times;
        sim.wait_for("\x01never\x01", std::chrono::milliseconds(100));
    }
    return true;
}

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

    EXPECT_EQ(simctl(state.path, "irq raise 78").status, 0);
    vesk_test::CommandResult status = simctl(state.path, "irq status 78");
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
    ASSERT_TRUE(wait_for_count(sim, "Startup complete\r\n", 2)) << sim.log() << sim.errors();
    status = simctl(state.path, "irq status 78");
    EXPECT_EQ(status.output, "enabled 0 pending 0 active 0 priority 0\n") << "registers reset";

    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::vector<std::string> lines = split_lines(read_file(trace));
    const auto first_start = find_lines(lines, {"\"board\"", "\"start\"", "\"reset_count\":0"});
    const auto raise = find_lines(lines, {"\"irq_ctrl\"", "\"raise\"", "\"line\":78"});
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

// Pins and the crystals' clock security from outside: a pin driven and read back; an LSE failure
// with the crystal still running is logged and the device goes on; an HSE failure is logged and
// resets the device, which starts again.
TEST(ControlChannel, PinsAndClockSecurityFromOutside) {
    StateDir state;
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();

    EXPECT_EQ(simctl(state.path, "pin PA0 drive pull-up").status, 0);
    EXPECT_EQ(simctl(state.path, "pin PA0 read").output, "1\n");
    EXPECT_EQ(simctl(state.path, "pin PA0 drive low").status, 0);
    EXPECT_EQ(simctl(state.path, "pin PA0 read").output, "0\n");
    EXPECT_THAT(simctl(state.path, "pin PA0 status").output, HasSubstr("mode analog"));
    EXPECT_EQ(simctl(state.path, "pin PZ0 read").status, 1);

    EXPECT_EQ(simctl(state.path, "rcc lse-css alive").status, 0);
    EXPECT_TRUE(sim.wait_for("LSE CSS fired: but LSE is alive\r\n")) << sim.log() << sim.errors();
    EXPECT_EQ(simctl(state.path, "rcc hse-css").status, 0);
    EXPECT_TRUE(sim.wait_for("HSE CSS fired: resetting system\r\n")) << sim.log() << sim.errors();
    ASSERT_TRUE(wait_for_count(sim, "Startup complete\r\n", 2)) << sim.log() << sim.errors();
    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::vector<std::string> lines = split_lines(read_file(trace));
    const auto pulled = find_lines(
        lines, {"\"gpio\"", "\"edge\"", "\"pin\":\"PA0\"", "\"level\":0", "\"by\":\"control\""});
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
