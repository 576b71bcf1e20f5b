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

#include <chrono>

#include <memory>
#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "shell_client_support.h"
#include "sim_process.h"
#include "simctl_client.h"
#include "web_sim_test_support.h"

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
        vesk_test::nc_script(port,
                             "matter\rswitch ON\rstartup Toggle\rfabrics\rcomm\rcd dev\rcd\rreset\r"
                             "exit\rexit\r")
            .output;
    EXPECT_THAT(out, HasSubstr("   \xe2\x86\x93  Matter  ")) << out;
    EXPECT_THAT(out, HasSubstr("Switch: \x1b[31mOFF\x1b[0m"));
    EXPECT_THAT(out, HasSubstr("device is commissioned to 2 fabrics\r\n"));
    EXPECT_THAT(out, HasSubstr(std::string("Manual pairing code : ") + kManualCode + "\r\n"));
    EXPECT_THAT(out, HasSubstr(std::string("QR code payload     : ") + kQrCode + "\r\n"));
    EXPECT_THAT(out, HasSubstr("Ready to pair for   : 900 seconds\r\n"));
    EXPECT_THAT(out, HasSubstr("configured CD      : dev\r\n"));
    EXPECT_THAT(out, HasSubstr("de facto active CD : production\r\n"));
    EXPECT_THAT(out, HasSubstr("Done. Please do a manual hardware reset of both chips.\r\n"));
    EXPECT_THAT(out, Not(HasSubstr("Usage:")));
    const std::string after_session = simctl(state.path, "matter status").output;
    EXPECT_THAT(after_session, HasSubstr("switch on startup toggle fabrics 0"));
    EXPECT_THAT(after_session, HasSubstr("resets 1"));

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

namespace {

constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";

std::string smart_home_snapshot(long long timestamp_ms, unsigned left_ms) {
    return std::string(R"({"snapshot":{"type":"SIMPLE","card_id":")") + kCard +
           R"(","is_paused":false,"time_left_ms":)" + std::to_string(left_ms) +
           R"(,"vorn_bar_settings":{"theme":"forest","show_work_phase_only":false,)"
           R"("trigger_smart_home":true}},"snapshot_timestamp_ms":)" +
           std::to_string(timestamp_ms) + "}";
}

// On a card with the asset pack and the power-on application's first run behind it, so that the
// timer's application can start.
class SimMatterTimer : public WebSim {
  protected:
    void SetUp() override {
        const std::string ext = state_.file("ext");
        const std::string pack = VESK_ASSET_PACK_DIR;
        const vesk_test::CommandResult made = vesk_test::run_command(
            "cp -a " + vesk_test::shell_quote(pack + "/ext") + " " + vesk_test::shell_quote(ext) +
            " && mkdir -p " + vesk_test::shell_quote(ext + "/apps_data/power_on") +
            " && echo 1 > " + vesk_test::shell_quote(ext + "/apps_data/power_on/done.txt") +
            " && " + VESK_MKIMAGE + " --size 512M --bkp " + vesk_test::shell_quote(pack + "/bkp") +
            " --ext " + vesk_test::shell_quote(ext) + " " +
            vesk_test::shell_quote(state_.file("emmc.img")));
        ASSERT_EQ(made.status, 0) << made.output;
        WebSim::SetUp();
    }
};

}  // namespace

TEST_F(SimMatterTimer, TheTimerWithTheSmartHomeTriggerSetsTheSwitch) {
    ASSERT_TRUE(sim_->wait_for(info_line("MatterSrv", "Backend ready"))) << sim_->log();
    HttpReply r = curl("GET", "/api/vorn/snapshot", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    const long long t0 = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    r = curl("PUT", "/api/vorn/snapshot", smart_home_snapshot(t0, 3600000));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto model_switch = [&](const char* state) {
        // Bounded: 20 s for the application to come up and set it, or the test fails.
        for (int i = 0; i < 400; ++i) {
            if (simctl(state_.path, "matter status").output.find(std::string("switch ") + state) !=
                std::string::npos)
                return true;
            (void)sim_->wait_for("\x01(never logged)", std::chrono::milliseconds(50));
        }
        return false;
    };
    EXPECT_TRUE(model_switch("on")) << sim_->log();
    // A newer snapshot with a second left: the run ends on the device, and the switch with it.
    r = curl("PUT", "/api/vorn/snapshot", smart_home_snapshot(t0 + 1, 1000));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(sim_->wait_for("Current state: Work\r\n")) << sim_->log();
    EXPECT_TRUE(model_switch("off")) << sim_->log();
}
