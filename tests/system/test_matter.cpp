// The command "matter" on the simulator over the command line's forwarded TCP port, with the
// co-processor model's Matter driven through the control channel: the production declaration put
// on the card by mtools arrives byte for byte at the model; the sub-shell prints its banner and
// the switch line, takes "switch ON" in capitals (the model's endpoint follows), counts the
// model's fabrics and prints the pairing codes, which the log never holds; a switch toggled on
// the model reaches the service, and a malformed frame is dropped with its line.
// Every wait ends at the first sign of what it waits for and is bounded; none judges time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "shell_client_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr char kQrCode[] = "MT:Y.K9042C00KA0648G00";
constexpr char kManualCode[] = "34970112332";

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace

TEST(SimMatter, SubShellOverTheTcpPortAgainstTheModel) {
    StateDir state;
    std::string declaration;
    for (int i = 0; i < 301; ++i) declaration += static_cast<char>(i * 31 + 7);
    write_file(state.file("cd.der"), declaration);
    ASSERT_EQ(
        make_card_with_files(VESK_MKIMAGE, state.file("emmc.img"),
                             {{state.file("cd.der"), "/apps_assets/matter/cd-production.der"}}),
        "");
    std::unique_ptr<SimProcess> sim;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 3 && sim == nullptr; ++attempt) {
        port = vesk_test::free_loopback_port();
        auto s = std::make_unique<SimProcess>(
            VESK_FIRMWARE_HOST,
            std::vector<std::string>{
                "--network=user", "--state-dir=" + state.path, "--on-crash=exit",
                "--telnet-port=" + std::to_string(port),
                "--http-port=" + std::to_string(vesk_test::free_loopback_port())});
        if (s->wait_for("CliSocketServer] \x1b[0mStarted") && s->running()) sim = std::move(s);
    }
    ASSERT_NE(sim, nullptr) << "the simulator did not start its shell port";
    ASSERT_TRUE(sim->wait_for(info_line("MatterSrv", "Backend ready"))) << sim->log();

    const std::string status = simctl(state.path, "matter status").output;
    EXPECT_THAT(status, HasSubstr("declaration 301 " + hex(declaration))) << status;
    EXPECT_THAT(status, HasSubstr("hardware 4 \"4.F0.B0.C0\""));

    ASSERT_EQ(simctl(state.path, "matter fabrics 2").status, 0);
    const std::string out =
        vesk_test::nc_script(port, "matter\rswitch ON\rfabrics\rcomm\rexit\rexit\r").output;
    EXPECT_THAT(out, HasSubstr("   \xe2\x86\x93  Matter  ")) << out;
    EXPECT_THAT(out, HasSubstr("Switch: \x1b[31mOFF\x1b[0m"));
    EXPECT_THAT(out, HasSubstr("device is commissioned to 2 fabrics\r\n"));
    EXPECT_THAT(out, HasSubstr(std::string("Manual pairing code : ") + kManualCode + "\r\n"));
    EXPECT_THAT(out, HasSubstr(std::string("QR code payload     : ") + kQrCode + "\r\n"));
    EXPECT_THAT(out, HasSubstr("Ready to pair for   : 900 seconds\r\n"));
    EXPECT_THAT(out, Not(HasSubstr("Usage: switch")));
    EXPECT_THAT(simctl(state.path, "matter status").output, HasSubstr("switch on"));

    // The model's switch and a malformed frame, while the service goes on.
    ASSERT_EQ(simctl(state.path, "matter switch off").status, 0);
    ASSERT_EQ(simctl(state.path, "matter fault malformed status-value").status, 0);
    EXPECT_TRUE(sim->wait_for("CommissionStatus frame dropped: Value out of range")) << sim->log();
    const std::string after = vesk_test::nc_script(port, "matter\rswitch\rexit\rexit\r").output;
    EXPECT_THAT(after, HasSubstr("Switch: \x1b[31mOFF\x1b[0m")) << after;
    EXPECT_THAT(after, HasSubstr("Usage: switch <state>\r\n  state: on|off\r\n"));
    EXPECT_TRUE(sim->running());
    EXPECT_THAT(sim->log(), Not(HasSubstr(kManualCode)));
    EXPECT_THAT(sim->log(), Not(HasSubstr(kQrCode)));
    EXPECT_THAT(sim->log(), HasSubstr("Pairing codes received"));

    sim->signal(SIGINT);
    sim->wait_exit();
}
