// The power service's endings on the simulator, each the simulator's own: a power-off ends the
// process with the ship-mode code and leaves a card that fsck.fat passes, with the file written
// before it; a reboot of the main processor re-executes the simulator with the backup-SRAM record
// kept; the jump to the system bootloader ends it with its code; a reboot of the co-processor
// restarts only the co-processor's model, whose link then syncs again; the hardware reset goes
// through the charger's power reset. The shipping flag waits for USB power to go, then powers
// off. The requests come from a test build whose updater entry runs the one request found on the
// card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bkpsram_image.h"
#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;
using ::testing::Not;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

constexpr int kExitPoweredOff = 92;  // the charger's ship mode
constexpr int kExitSystemBootloader = 88;
constexpr char kWrittenText[] = "written before the power went\n";

// A card as the image tool makes it, with the probe's request on /ext; the partitions, or none
// when the card could not be made.
std::vector<Partition> card_with_request(const StateDir& state, const std::string& request) {
    const std::string image = state.file("emmc.img");
    if (run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image)).status != 0)
        return {};
    const std::vector<Partition> parts = partitions(image);
    if (parts.size() != 2) return {};
    write_file(state.file("request.txt"), request + "\n");
    if (run_command("mcopy " + mtools_drive(image, parts[1]) + " " +
                    shell_quote(state.file("request.txt")) + " ::/power_probe.txt")
            .status != 0)
        return {};
    return parts;
}

}  // namespace

// Off on battery: storage shut down, the ship FET off, the process ends with the powered-off
// code, and both partitions pass fsck.fat -n afterwards, with the probe's file on /ext.
TEST(SimPower, OffOnBatteryEndsWithThePoweredOffCodeAndACleanCard) {
    StateDir state;
    const std::vector<Partition> parts = card_with_request(state, "off");
    ASSERT_EQ(parts.size(), 2u);
    SimProcess sim(VESK_FIRMWARE_HOST_POWER_PROBE,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--log-level=debug"});
    EXPECT_EQ(sim.wait_exit(), kExitPoweredOff) << sim.log() << sim.errors();
    const std::string& log = sim.log();
    EXPECT_THAT(log, HasSubstr(info_line("PowerProbe", "power off")));
    EXPECT_THAT(log, HasSubstr(info_line("StorageProcessing", "Storage shutdown done")));
    EXPECT_THAT(log, Not(HasSubstr("Power off failed")));

    const std::string image = state.file("emmc.img");
    for (const Partition& p : parts) {
        const vesk_test::CommandResult r = fsck(image, p, state.file("part.img"));
        EXPECT_EQ(r.status, 0) << r.output;
    }
    const vesk_test::CommandResult written =
        run_command("mtype " + mtools_drive(image, parts[1]) + " ::/written.txt");
    EXPECT_EQ(written.output, kWrittenText);
    EXPECT_NE(run_command("mdir " + mtools_drive(image, parts[1]) + " ::/power_probe.txt").status,
              0)
        << "the request was taken off the card";
}

struct RebootCase {
    const char* name;
    const char* request;
    int exit_code;  // -1: the simulator re-executes and runs on
};

class SimPowerReboot : public ::testing::TestWithParam<RebootCase> {};

// The main processor's reboots: the simulator starts again with the backup-SRAM record as it was
// (the Debug flag still set: the second boot logs its services too), or ends with the
// bootloader's code. None reaches "Should never happen".
TEST_P(SimPowerReboot, EndsAsTheSimulatorDoes) {
    const RebootCase& c = GetParam();
    StateDir state;
    ASSERT_EQ(card_with_request(state, c.request).size(), 2u);
    write_file(state.file("bkpsram.bin"), bkpsram(1));  // the Debug flag
    SimProcess sim(VESK_FIRMWARE_HOST_POWER_PROBE,
                   {"--state-dir=" + state.path, "--on-crash=exit"});
    if (c.exit_code >= 0) {
        EXPECT_EQ(sim.wait_exit(), c.exit_code) << sim.log() << sim.errors();
        EXPECT_EQ(count(sim.log(), "Firmware version:"), 1u);
    } else {
        ASSERT_TRUE(sim.wait_for(info_line("PowerProbe", "nothing to do")))
            << sim.log() << sim.errors();
        EXPECT_EQ(count(sim.log(), "Firmware version:"), 2u) << sim.log();
        EXPECT_EQ(count(sim.log(), "Starting service "), 2 * 27u) << "the Debug flag kept";
        EXPECT_EQ(simctl(state.path, "power off").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
        EXPECT_EQ(bkpsram_flags(state), 1u);
    }
    EXPECT_THAT(sim.log(), HasSubstr(info_line("PowerProbe", std::string("power ") + c.request)));
    EXPECT_THAT(sim.log(), HasSubstr(info_line("StorageProcessing", "Storage shutdown done")));
    EXPECT_THAT(sim.log(), Not(HasSubstr("Should never happen")));
    EXPECT_THAT(sim.log(), Not(HasSubstr("power_reboot returned")));
    EXPECT_EQ(read_file(state.file("crash.txt")), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, SimPowerReboot,
                         ::testing::Values(RebootCase{"Normal", "reboot sw", -1},
                                           RebootCase{"Hardware", "reboot hw", -1},
                                           RebootCase{"NormalU5", "reboot u5", -1},
                                           RebootCase{"DfuU5", "boot u5", kExitSystemBootloader}),
                         [](const ::testing::TestParamInfo<RebootCase>& info) {
                             return std::string(info.param.name);
                         });

// The co-processor's reboots restart only its model: the firmware runs on (one boot), the request
// returns, and the model boots its firmware, whose link syncs again, or stays in its ROM
// bootloader.
TEST(SimPower, CoProcessorRebootsRestartOnlyItsModel) {
    struct Case {
        const char* request;
        const char* boot;
    };
    for (const Case& c : {Case{"reboot 917", "boots 1 mode firmware"},
                          Case{"boot 917", "boots 1 mode rom-bootloader"}}) {
        StateDir state;
        ASSERT_EQ(card_with_request(state, c.request).size(), 2u);
        SimProcess sim(VESK_FIRMWARE_HOST_POWER_PROBE,
                       {"--state-dir=" + state.path, "--on-crash=exit"});
        ASSERT_TRUE(sim.wait_for(info_line("PowerProbe", "power_reboot returned")))
            << c.request << sim.log() << sim.errors();
        EXPECT_TRUE(simctl_wait(sim, state.path, "coproc-boot", [&](const std::string& out) {
            return out.find(c.boot) != std::string::npos;
        })) << c.request;
        if (std::string(c.request) == "reboot 917") {
            EXPECT_TRUE(simctl_wait(sim, state.path, "coproc status", [](const std::string& out) {
                return out.find("handshakes ") != std::string::npos &&
                       out.find("handshakes 0 ") == std::string::npos;
            })) << "the link synced again after the restart";
        }
        EXPECT_EQ(count(sim.log(), "Firmware version:"), 1u);
        EXPECT_THAT(sim.log(), Not(HasSubstr("Storage shutdown done")));
        EXPECT_EQ(simctl(state.path, "power off").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors() << sim.log();
    }
}

// The shipping flag, set while USB power is present: the next start clears it and waits; the
// unplug then powers the device off.
TEST(SimPower, ShippingFlagWaitsForTheUnplugThenPowersOff) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
    EXPECT_EQ(simctl(state.path, "charger plug dcp").status, 0);
    EXPECT_EQ(simctl(state.path, "bkpsram write 8 8").status, 0);  // RebootIntoShippingMode
    EXPECT_EQ(simctl(state.path, "reset").status, 0);
    ASSERT_TRUE(sim.wait_for(
        info_line("Power", "Awaiting for USB to be disconnected to enter shipping mode...")))
        << sim.log() << sim.errors();
    EXPECT_EQ(count(sim.log(), "Firmware version:"), 2u);
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(simctl(state.path, "charger unplug").status, 0);
    EXPECT_EQ(sim.wait_exit(), kExitPoweredOff) << sim.log() << sim.errors();
    EXPECT_THAT(sim.log(), HasSubstr(info_line("Power", "Entering shipping mode...")));
    EXPECT_THAT(sim.log(), HasSubstr("Storage shutdown done"));
    EXPECT_EQ(bkpsram_flags(state) & 8u, 0u) << "the flag was cleared";
}
