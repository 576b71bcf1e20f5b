// The board's identity end to end: a chip with PA15's pull-up option on is fixed at the first
// start, which resets the device, and left alone afterwards; a board provisioned with the tool
// boots with its records in the OTP area; the board's configuration refuses a key it does not
// know.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;

namespace {}  // namespace

TEST(BoardIdentity, OptionByteFixUpOnceThenNever) {
    StateDir state;
    const std::string trace = state.file("trace.jsonl");
    write_file(state.file("board.conf"), "# a chip as delivered\npa15-pullup-option = on\n");
    {
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit",
                                            "--reset=exit", "--trace=" + trace});
        EXPECT_EQ(sim.wait_exit(), 87) << sim.log() << sim.errors();
        EXPECT_EQ(sim.log().find("Startup complete"), std::string::npos);
    }
    const std::string options = read_file(state.file("option_bytes.bin"));
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(options[3]) & 0x10, 0) << "PA15's pull-up option is off";
    std::string lines = read_file(trace);
    EXPECT_EQ(count(lines, "\"model\":\"flash\",\"event\":\"option-program\""), 1u) << lines;
    EXPECT_EQ(count(lines, "\"system-reset\",\"cause\":\"option-bytes\""), 1u) << lines;

    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
    const vesk_test::CommandResult shown = simctl(state.path, "flash options");
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.output, HasSubstr("pa15-pullup off"));
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0);
    lines = read_file(trace);
    EXPECT_EQ(count(lines, "\"option-program\""), 1u) << "the second start changed nothing";
    EXPECT_EQ(count(lines, "\"flash\",\"event\":\"unlock\""), 1u);
}

// The factory's tool writes the records into the state directory; the device boots with them.
TEST(BoardIdentity, ProvisionedBoardBootsWithItsRecords) {
    StateDir state;
    write_file(state.file("board.conf"), "uid = 303132333435363738393a3b\n");
    const vesk_test::CommandResult made = vesk_test::run_command(
        std::string(VESK_PROVISION) + " --model VORNBAR1 --hw-version 3 --color white " +
        "--region 1 " + vesk_test::shell_quote(state.path));
    ASSERT_EQ(made.status, 0) << made.output;

    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
    const vesk_test::CommandResult dump = simctl(state.path, "otp dump");
    EXPECT_EQ(dump.status, 0);
    EXPECT_THAT(dump.output, HasSubstr("0bfa0000: 13 37 01 01"));
    EXPECT_THAT(dump.output, HasSubstr("0bfa0080: 13 37 02 01"));
    EXPECT_THAT(dump.output,
                HasSubstr("0bfa0100: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff"));
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_EQ(read_file(state.file("otp.bin")).substr(0, 4), "\x13\x37\x01\x01")
        << "the records survive the power removal";
}

TEST(BoardIdentity, UnknownConfigurationKeyStopsTheStart) {
    StateDir state;
    write_file(state.file("board.conf"), "colour = white\n");
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit"});
    EXPECT_EQ(sim.wait_exit(), 1);
    EXPECT_THAT(sim.errors(), HasSubstr("board.conf: unknown key 'colour'"));
}
