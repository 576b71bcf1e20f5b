// Flashing the co-processor through its ROM bootloader with the command line's "update": the
// simulator's co-processor model boots into its bootloader persona when the flasher's reset
// selects it, takes the image over USART2 with its own Kermit receiver and gives its verdict; its
// switches (tools/simctl "coproc bootloader ...") refuse rates, answer wrongly, go silent, cut or
// join their texts. Every wait is bounded; none judges time.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "shell_client_support.h"
#include "sim_process.h"
#include "sim_shell_suite.h"
#include "simctl_client.h"

using namespace sim_test;

namespace {

// An image of 20 KB whose RPS header says firmware 2.3 (build 7, security 0) and extended
// version patch 5, customer 0, ROM 0x0b, chip 0x17: "17b.2.3.0.5.0.7".
constexpr char kImageVersion[] = "17b.2.3.0.5.0.7";
std::string rps_image() {
    std::mt19937 rng(917);
    std::string bytes(20 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const char fw[4] = {7, 0, 3, 2};
    const char ext[4] = {5, 0, 0x0b, 0x17};
    bytes.replace(12, 4, fw, 4);
    bytes.replace(44, 4, ext, 4);
    return bytes;
}

class SimCoprocFlash : public SimShellSuite {
  protected:
    static void SetUpTestSuite() {
        start({{rps_image(), "/fw.rps"}, {std::string(3000, 'x'), "/junk.tar"}, {"{", "/bad.json"}},
              {}, VESK_MKIMAGE);
    }
    static std::string session(const std::string& lines) {
        return vesk_test::nc_script(port_, lines + "exit\r").output;
    }
    static void board(const std::string& args) {
        ASSERT_EQ(simctl(state_->path, args).status, 0) << args;
    }
};

// The image at the fastest rate: the model keeps it byte for byte and its shell reports the
// header's version; the link is back afterwards. Then the probe (debug only) and the usage.
TEST_F(SimCoprocFlash, NetworkImageAt921600AndTheVersionFollows) {
    const std::string out = session("update 917_ta /ext/fw.rps\r");
    EXPECT_NE(out.find("Update in progress\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Uploading: "), std::string::npos) << out;
    EXPECT_NE(out.find("\nUpload complete. Awaiting installation...\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Update succeeded\r\n"), std::string::npos) << out << sim_->log();
    EXPECT_EQ(out.find("retrying"), std::string::npos) << out;
    EXPECT_TRUE(sim_->wait_for("BL baud rate set to 921600")) << sim_->log();
    EXPECT_EQ(read_file(state_->file("coproc_received_image.rps")), rps_image());
    // Typed one at a time: what is typed during "sl_cli" goes to the co-processor.
    vesk_test::ShellClient client(nc());
    ASSERT_TRUE(client.wait_for("\r\n>: ")) << client.output();
    ASSERT_TRUE(client.send("sl_cli\r"));
    ASSERT_TRUE(client.wait_for("\r\n917>: ")) << client.output();
    ASSERT_TRUE(client.send("device_info\r"));
    EXPECT_TRUE(client.wait_for(std::string("sl_nwp_firmware: ") + kImageVersion))
        << client.output();
    ASSERT_TRUE(client.send("exit\r"));
    EXPECT_TRUE(client.wait_for("\r\n>: ", client.output().find("sl_nwp_firmware")))
        << client.output();
    EXPECT_EQ(client.exit_session(), 0);

    const std::string usage = session("update\rupdate 917_probe\rupdate install\r");
    EXPECT_NE(usage.find("Usage:\r\nupdate <917|917_ta|install|install_tar|install_web> path\r\n"),
              std::string::npos)
        << usage;
    EXPECT_EQ(usage.find("Installing"), std::string::npos) << usage;
    EXPECT_EQ(usage.find("917_probe>"), std::string::npos) << usage;
    const std::string probe = session("sysctl debug 1\rupdate 917_probe\rupdate\rsysctl debug 0\r");
    EXPECT_NE(probe.find("Probing...\r\nSuccess\r\nBootLoader Version 1.0.3"), std::string::npos)
        << probe << sim_->log();
    EXPECT_NE(probe.find("update <917|917_ta|917_probe|install|install_tar|install_web> path"),
              std::string::npos)
        << probe;
    EXPECT_TRUE(sim_->running());
}

// Attempts that fail take the next rate down: two refused rates give two retry lines and then
// success at 230400; a Data packet left unanswered ends its attempt through the watchdog, one
// answered wrongly at once; texts cut at their markers or joined with the next one still pass;
// a failed install fails all three.
TEST_F(SimCoprocFlash, RetriesWatchdogChunkingsAndAFailedInstall) {
    board("coproc bootloader refuse-baud 921600,460800");
    std::string out = session("update 917 /ext/fw.rps\r");
    EXPECT_NE(out.find("Update failed, retrying (1/3)\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Update failed, retrying (2/3)\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Update succeeded\r\n"), std::string::npos) << out << sim_->log();
    EXPECT_TRUE(sim_->wait_for("BL baud rate set to 230400")) << sim_->log();
    board("coproc bootloader refuse-baud none");

    board("coproc bootloader kermit silent");
    out = session("update 917_ta /ext/fw.rps\r");
    EXPECT_NE(out.find("Update failed, retrying (1/3)\r\nUpdate in progress"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Update succeeded\r\n"), std::string::npos) << out;
    EXPECT_TRUE(sim_->wait_for("[SlUpdater] \x1b[0mWatchdog expired")) << sim_->log();

    // A NAK or an answer out of sequence to a Data packet fails that attempt at once; a
    // Send-Init answered with exactly 13 fields is taken.
    for (const char* fault : {"nak", "bad-seq"}) {
        board(std::string("coproc bootloader kermit ") + fault);
        out = session("update 917_ta /ext/fw.rps\r");
        EXPECT_NE(out.find("Update failed, retrying (1/3)\r\nUpdate in progress"),
                  std::string::npos)
            << fault << out;
        EXPECT_NE(out.find("Update succeeded\r\n"), std::string::npos) << fault << out;
    }
    EXPECT_TRUE(sim_->wait_for("[Kermit] \x1b[0mNAK received")) << sim_->log();
    EXPECT_TRUE(sim_->wait_for("[Kermit] \x1b[0mBroken sequencing")) << sim_->log();
    board("coproc bootloader kermit ack13");
    out = session("update 917_ta /ext/fw.rps\r");
    EXPECT_NE(out.find("Update succeeded\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("retrying"), std::string::npos) << out;
    board("coproc bootloader kermit normal");

    for (const char* chunking : {"split", "merge"}) {
        board(std::string("coproc bootloader chunking ") + chunking);
        out = session("update 917_ta /ext/fw.rps\r");
        EXPECT_NE(out.find("Update succeeded\r\n"), std::string::npos) << chunking << out;
        EXPECT_EQ(out.find("retrying"), std::string::npos) << chunking << out;
    }
    board("coproc bootloader chunking normal");

    board("coproc bootloader verdict fail");
    out = session("update 917 /ext/fw.rps\r");
    EXPECT_NE(out.find("Update failed, retrying (3/3)\r\nUpdate failed\r\n"), std::string::npos)
        << out;
    EXPECT_TRUE(sim_->wait_for("[SlUpdater] \x1b[0mInstall failed")) << sim_->log();
    board("coproc bootloader verdict ok");
    EXPECT_TRUE(sim_->running());
}

}  // namespace

namespace {

// The updater's texts after "Installing update bundle from: PATH".
struct BundleCase {
    const char* line;
    const char* answer;
};

}  // namespace

// The bundle subcommands run the updater's steps and print each refusal with its status text;
// none prepares anything here, so none resets. A plain http link is refused by a build that
// fetches over https only. Then, on a flat battery, every subcommand that changes firmware is
// refused before it starts (the co-processor's too: a flash cut short by the battery leaves it
// without firmware). Last in the suite: the battery stays low.
TEST_F(SimCoprocFlash, BundleInstallsGoThroughTheUpdaterAndALowBatteryRefusesThem) {
    const BundleCase cases[] = {
        {"update install /ext/none.json", "Update preparation failed: Manifest not found"},
        {"update install /ext/bad.json", "Update preparation failed: Failed to validate manifest"},
        {"update install_tar /ext/junk.tar", "Update unpack TAR failed: Failed to unpack tar file"},
        {"update install_tar /ext/none.tar", "Update unpack TAR failed: Failed to open tar file"},
        {"update install_web http://10.0.4.21:9/bundle.tar",
         "Download failed: Failed to download update bundle"},
    };
    for (const BundleCase& c : cases) {
        const std::string line = c.line;
        const std::string out = session(line + "\r");
        const std::string path = line.substr(line.rfind(' ') + 1);
        const size_t start = out.find("Installing update bundle from: " + path + "\r\n");
        EXPECT_NE(start, std::string::npos) << line << out;
        EXPECT_NE(out.find(std::string(c.answer) + "\r\n", start), std::string::npos)
            << line << out << sim_->log();
        EXPECT_EQ(out.find("rebooting"), std::string::npos) << line << out;
    }

    // The charge follows the battery's voltage through a filter, one reading a second: each try
    // waits for its own answer, and a bounded number of them covers the readings.
    board("charger unplug");
    board("charger battery 2600");
    std::string out;
    for (int attempt = 0; attempt < 300; ++attempt) {
        out = session("update install /ext/none.json\r");
        if (out.find("Update not allowed: ") != std::string::npos) break;
    }
    EXPECT_NE(out.find("Update not allowed: Battery level too low\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Update preparation"), std::string::npos) << out;
    for (const char* line :
         {"update install_tar /ext/junk.tar\r", "update install_web https://x/b\r",
          "update 917 /ext/fw.rps\r", "update 917_ta /ext/fw.rps\r"}) {
        out = session(line);
        EXPECT_NE(out.find("Update not allowed: Battery level too low\r\n"), std::string::npos)
            << line << out;
        EXPECT_EQ(out.find("Update in progress"), std::string::npos) << line << out;
        EXPECT_EQ(out.find("failed"), std::string::npos) << line << out;
    }
    EXPECT_TRUE(sim_->running());
}
