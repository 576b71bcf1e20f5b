// The device commands of the command line over its TCP port: one netcat session a row, the
// command's output compared byte for byte and its effect read back from the board through
// tools/simctl (status lights, pins, the calendar, the OTP area, the light sensor's bus, the back
// display's glass).
// Every wait ends at the first sign of what it waits for and is bounded; none judges time.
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
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

constexpr char kUsageStatusLights[] = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";
constexpr char kUsageDisplay[] =
    "Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\nActions:\r\n"
    "\tshow <path_file> - show image from path_file\r\n"
    "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";
constexpr char kUsageSysctl[] =
    "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
constexpr char kUsageGpio[] =
    "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, "
    "en_audio\r\n";
constexpr char kBlankOtp2[] =
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\r\n";

// An image of the GUI library's own file form: 40 x 20 white pixels, RGB888 (its header: the
// magic 0x19, the colour format 0x0F, no flags, the width, the height, the stride).
std::string white_image_file() {
    const uint16_t w = 40, h = 20;
    const uint16_t header[6] = {0x0F19, 0, w, h, static_cast<uint16_t>(w * 3), 0};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append(static_cast<size_t>(w) * h * 3, '\xff');
    return bytes;
}

class SimDeviceCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        state_ = new StateDir;
        // The card, with the image for "display show" on its /ext volume (put by mtools).
        write_file(state_->file("white.bin"), white_image_file());
        if (!make_card_with_files(VESK_MKIMAGE, state_->file("emmc.img"),
                                  {{state_->file("white.bin"), "/white.bin"}})
                 .empty())
            return;
        for (int attempt = 0; attempt < 3 && sim_ == nullptr; ++attempt) {
            port_ = vesk_test::free_loopback_port();
            auto sim = std::make_unique<SimProcess>(
                VESK_FIRMWARE_HOST,
                std::vector<std::string>{
                    "--network=user", "--state-dir=" + state_->path, "--on-crash=exit",
                    "--telnet-port=" + std::to_string(port_),
                    "--http-port=" + std::to_string(vesk_test::free_loopback_port())});
            if (sim->wait_for("CliSocketServer] \x1b[0mStarted") && sim->running())
                sim_ = sim.release();
        }
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr) {
            sim_->signal(SIGINT);
            sim_->wait_exit();
        }
        delete sim_;
        sim_ = nullptr;
        delete state_;
        state_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr) << "the simulator did not start its shell port";
        ASSERT_TRUE(sim_->running()) << sim_->errors();
    }
    // One session: the lines typed (each ended with CR), then "exit"; the whole transcript.
    static std::string session(const std::string& lines) {
        return vesk_test::nc_script(port_, lines + "exit\r").output;
    }
    static std::string board(const std::string& args) { return simctl(state_->path, args).output; }

    static StateDir* state_;
    static SimProcess* sim_;
    static uint16_t port_;
};
StateDir* SimDeviceCommands::state_ = nullptr;
SimProcess* SimDeviceCommands::sim_ = nullptr;
uint16_t SimDeviceCommands::port_ = 0;

// A command line and the bytes that follow its echo; then, when given, a simctl request whose
// answer must hold `effect`.
struct Row {
    const char* line;
    std::string output;
    const char* request;
    const char* effect;
};

// The debug flag is clear in a new state: the table's commands, then the debug-only ones after
// "sysctl debug 1".
TEST_F(SimDeviceCommands, EachCommandPrintsItsTextAndReachesTheBoard) {
    const std::vector<Row> rows = {
        {"status_lights 255 0", kUsageStatusLights, nullptr, nullptr},
        {"status_lights 0 0 256", kUsageStatusLights, nullptr, nullptr},
        {"status_lights 0 -1 3", kUsageStatusLights, nullptr, nullptr},
        {"status_lights 0 128 255", "\r\n>: ", "lights", "preset 1 color 0080ff alpha 255"},
        {"display left show x", kUsageDisplay, nullptr, nullptr},
        {"display front", kUsageDisplay, nullptr, nullptr},
        {"display back show /ext/none.png", "Error! File not found '/ext/none.png'\r\n", nullptr,
         nullptr},
        {"display back show /ext/../int/x.png", "Error! File not found '/ext/../int/x.png'\r\n",
         nullptr, nullptr},
        {"display front brightness 1x", "Error! Unable to parse '1x' as brightness value \r\n",
         nullptr, nullptr},
        {"display front brightness 150", "\r\n>: ", nullptr, nullptr},
        {"display back brightness auto", "\r\n>: ", nullptr, nullptr},
        {"light_sensor", "data0: ", nullptr, nullptr},
        {"date 2025-03-01T12:00:00Z", "New datetime is: 2025-03-01T12:00:00+00:00\r\n",
         "rtc status", "2025-03-01 12:00:0"},
        {"date 2025-02-30T12:00:00Z", "Invalid datetime format, use ISO 8601 timestamp\r\n",
         "rtc status", "2025-03-01 12:0"},
        {"timezone", "Universal\r\n", nullptr, nullptr},
        {"timezone Ber", "Timezone set OK, new timezone: Berlin\r\n", nullptr, nullptr},
        {"timezone", "Berlin\r\n", nullptr, nullptr},
        {"date 2025-03-01T12:00:00Z", "New datetime is: 2025-03-01T13:00:00+01:00\r\n",
         "rtc status", "2025-03-01 12:00:0"},
        {"date 2025-07-01T12:00:00Z", "New datetime is: 2025-07-01T14:00:00+02:00\r\n",
         "rtc status", "2025-07-01 12:00:0"},
        {"timezone Nowhere", "Invalid timezone. Possible values:\r\n", nullptr, nullptr},
        {"timezone", "Berlin\r\n", nullptr, nullptr},
        {"timezone Universal", "Timezone set OK, new timezone: Universal\r\n", nullptr, nullptr},
        {"sysctl", kUsageSysctl, nullptr, nullptr},
        {"sysctl storage_bkp_unlock 1", kUsageSysctl, nullptr, nullptr},
        {"sysctl debug 2", "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>\r\n",
         nullptr, nullptr},
        {"audio", "\r\n>: ", nullptr, nullptr},
        {"audio play x", "Invalid command play\r\nUsage:\r\naudio start <path>\r\naudio stop\r\n",
         nullptr, nullptr},
        {"audio start /ext/../data/x.wav", "File /ext/../data/x.wav does not exist\r\n", nullptr,
         nullptr},
        {"audio stop", "\r\n>: ", nullptr, nullptr},
        {"gpio en_audio 1", "\x1b[31mcould not find command `gpio`", nullptr, nullptr},
        {"sysctl debug 1", "Debug enabled.\r\n", "bkpsram read 8", "01"},
        {"gpio en_audio 1", "Pin en_audio => 1\r\n", "pin PH3 read", "1"},
        {"gpio en_audio 2", kUsageGpio, nullptr, nullptr},
        {"gpio en_other 1", kUsageGpio, nullptr, nullptr},
        {"otp dump OTP5", "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n", nullptr, nullptr},
        {"otp dump otp2", kBlankOtp2, nullptr, nullptr},
        {"otp program OTP2 37130201", "Error: Invalid magic value 0x1337, expected 0x3713\r\n",
         nullptr, nullptr},
        {"otp program OTP2 13370301",
         "Error: OTP index mismatch - data contains index 3, but writing to OTP2\r\n", nullptr,
         nullptr},
        {"otp program OTP2 1337", "Error: Data too short for OTP header (min 4 bytes)\r\n", nullptr,
         nullptr},
        {"otp program OTP2 1337020", "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n",
         nullptr, nullptr},
        {"otp program OTP2 133702zz", "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n",
         nullptr, nullptr},
        {"otp erase",
         "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n"
         "\tprogram - program OTP\r\n",
         nullptr, nullptr},
        {"sysctl",
         std::string(kUsageSysctl) + "\tstorage_bkp_unlock - locks or unlocks backup "
                                     "storage\r\n",
         nullptr, nullptr},
        {"sysctl debug 0", "Debug disabled.\r\n", "bkpsram read 8", "00"},
        {"otp dump otp2", "\x1b[31mcould not find command `otp`", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        const std::string out = session(std::string(row.line) + "\r");
        const std::string echoed = std::string(">: ") + row.line + "\r\n";
        const size_t at = out.find(echoed);
        ASSERT_NE(at, std::string::npos) << row.line << "\n" << out;
        EXPECT_EQ(out.compare(at + echoed.size(), row.output.size(), row.output), 0)
            << row.line << "\n"
            << out;
        if (row.request != nullptr) {
            EXPECT_TRUE(simctl_wait(*sim_, state_->path, row.request,
                                    [&row](const std::string& answer) {
                                        return answer.find(row.effect) != std::string::npos;
                                    }))
                << row.line << ": " << board(row.request);
        }
    }
}

// The back display's glass pixel at (x, y), 0-255, from "back-display image"; -1 without one.
int back_pixel(const std::string& answer, int x, int y) {
    const std::string head = " 160 80 grey ";
    const size_t at = answer.find(head);
    if (at == std::string::npos) return -1;
    const vesk_test::CommandResult decoded = run_command(
        "printf %s " +
        shell_quote(answer.substr(at + head.size(), answer.find('\n', at) - at - head.size())) +
        " | base64 -d | od -An -tu1 -v -j " + std::to_string(y * 160 + x) + " -N 1");
    return decoded.status == 0 ? atoi(decoded.output.c_str()) : -1;
}

// "display back show": the image stands on the back display's System layer while the session
// holds the command, and is gone after Ctrl+C. The panel's frame line runs (it is stopped when
// the simulator starts), so each drawn frame reaches the glass.
TEST_F(SimDeviceCommands, DisplayShowHoldsTheImageUntilCtrlC) {
    ASSERT_EQ(board("back-display frame-rate 100"), "");
    auto pixel_is = [](int level) {
        return [level](const std::string& answer) { return back_pixel(answer, 30, 15) == level; };
    };
    ASSERT_TRUE(simctl_wait(*sim_, state_->path, "back-display image", pixel_is(0)))
        << board("back-display image");
    vesk_test::ShellClient client({"nc", "127.0.0.1", std::to_string(port_)});
    ASSERT_TRUE(client.wait_for(">: ")) << client.output();
    ASSERT_TRUE(client.send("display back show /ext/white.bin\r"));
    ASSERT_TRUE(client.wait_for("display back show /ext/white.bin\r\n")) << client.output();
    EXPECT_TRUE(simctl_wait(*sim_, state_->path, "back-display image", pixel_is(255)))
        << board("back-display image");
    const size_t before = client.output().size();
    ASSERT_TRUE(client.send("\x03"));
    EXPECT_TRUE(client.wait_for(">: ", before)) << client.output();
    EXPECT_TRUE(simctl_wait(*sim_, state_->path, "back-display image", pixel_is(0)))
        << board("back-display image");
    EXPECT_EQ(client.exit_session(), 0) << client.output();
    EXPECT_EQ(client.output().find("Error!"), std::string::npos) << client.output();
}

// device_info: the product name first, the hardware layer's keys, the co-processor's items and
// "sl_intercom_status" last (asked again while the co-processor's list is still on its way).
TEST_F(SimDeviceCommands, DeviceInfoListsEveryKeyWithTheLinkStatusLast) {
    std::string out = session("device_info\r");
    for (int i = 0; i < 20 && out.find("sl_intercom_status            : ok") == std::string::npos;
         ++i) {
        sim_->read_for(std::chrono::milliseconds(100));
        out = session("device_info\r");
    }
    const size_t first = out.find("device_info\r\nname                          : VORN Bar\r\n");
    ASSERT_NE(first, std::string::npos) << out;
    size_t last = first;
    for (const char* key : {"u5_firmware_commit ", "u5_usb_mac ", "u5_hardware_uid ",
                            "u5_otp4_otp2_sig ", "sl_chip ", "sl_intercom_status "}) {
        const size_t at = out.find(std::string("\r\n") + key, last);
        ASSERT_NE(at, std::string::npos) << key << "\n" << out;
        last = at;
    }
    const std::string status = "\r\nsl_intercom_status            : ok\r\n";
    EXPECT_EQ(out.compare(last, status.size(), status), 0) << out;
}

// The light sensor answering, then not acknowledging its address.
TEST_F(SimDeviceCommands, LightSensorReadsTheChipAndReportsABusFailure) {
    ASSERT_EQ(board("light counts 558 167"), "");
    std::string out = session("light_sensor\r");
    EXPECT_NE(out.find("light_sensor\r\ndata0: 558\r\ndata1: 167\r\nlux  : "), std::string::npos)
        << out;
    board("i2c nack 0x29 address 3");
    out = session("light_sensor\r");
    EXPECT_NE(out.find("light_sensor\r\nError: Can't reach sensor via I2C.\r\n"), std::string::npos)
        << out;
}

// OTP programming asks first: "n" leaves the area blank, "y" programs it and dump shows it.
TEST_F(SimDeviceCommands, OtpProgramWritesOnlyAfterYes) {
    const std::string before = board("otp dump");
    std::string out = session("sysctl debug 1\rotp program otp2 13370201\rn");
    EXPECT_NE(out.find("OTP header validated: magic=0x3713, index=2, version=1\r\n"
                       "Warning! This operation is irreversible! Are you sure? y/n\r\n"
                       "\r\nCancelled.\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(board("otp dump"), before);
    out = session("otp program otp2 13370201\ryotp dump OTP2\rsysctl debug 0\r");
    EXPECT_NE(out.find("Are you sure? y/n\r\nProgramming OTP...\r\nDone\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("otp dump OTP2\r\n13370201ffff"), std::string::npos) << out;
    EXPECT_NE(board("otp dump"), before);
}

// The debug shell's factory reset: its options, the question, and, with no recovery bundle on the
// backup volume, a refusal before anything is formatted (the main volume keeps its files).
TEST_F(SimDeviceCommands, FactoryResetAsksAndRefusesWithoutARecoveryBundle) {
    const std::string before = session("storage list /ext\r");
    std::string out = session("sysctl debug 1\rfactory_reset --bogus\rfactory_reset -h\r");
    EXPECT_NE(out.find("Unknown argument: --bogus\r\nUsage: factory_reset [options]\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Usage: factory_reset [options]\r\nOptions:\r\n"
                       "  -s, --shipping-mode    Enter shipping mode after performing reset\r\n"
                       "  -h, --help             Show this help message\r\n"),
              std::string::npos)
        << out;
    out = session("factory_reset\rn");
    EXPECT_NE(out.find("Are you sure? y/n\r\n\r\nCancelled\r\n"), std::string::npos) << out;
    out = session("factory_reset\ry");
    EXPECT_NE(out.find("Performing factory reset...\r\n"
                       "Factory reset prepare install failed: Manifest not found\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Formatting EMMC"), std::string::npos) << out;
    session("sysctl debug 0\r");
    EXPECT_EQ(session("storage list /ext\r"), before);
}

}  // namespace
