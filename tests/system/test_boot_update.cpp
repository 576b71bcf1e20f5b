// The boot-time update on the simulator, end to end: a bundle of build B (another version of the
// firmware) packed by tools/mkbundle with the update stage's image and a resources archive is
// installed by the command line's "update install_tar"; the updater prepares it and resets in
// boot mode "update", the loader reads the card before the scheduler runs, checks the stage and
// starts it from SRAM, the stage installs B and the resources and resets, and B boots. The same
// bundle uploaded to the web API's update route is accepted and booted again. Every wait is
// bounded; none judges time.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "card_image.h"
#include "host_test_support.h"
#include "shell_client_support.h"
#include "sim_process.h"

using namespace sim_test;

namespace {

constexpr char kBuildBVersion[] = "9.8.7";

// The bundle's staging folder: the stage, B as the main firmware, a resources archive holding one
// new file and one that replaces a file of the card.
std::string make_bundle(const StateDir& state) {
    const std::string staging = state.file("staging");
    const std::string q = vesk_test::shell_quote(staging);
    const std::string tree = state.file("resources");
    vesk_test::CommandResult r = vesk_test::run_command(
        "mkdir -p " + q + "/fw " + vesk_test::shell_quote(tree + "/apps_assets/hello") + " && cp " +
        vesk_test::shell_quote(VESK_UPDATE_STAGE_IMAGE) + " " + q + "/stage.bin && cp " +
        vesk_test::shell_quote(VESK_FIRMWARE_HOST_B) + " " + q + "/fw/main.dfu && printf hi > " +
        vesk_test::shell_quote(tree + "/apps_assets/hello/hi.txt") + " && printf new > " +
        vesk_test::shell_quote(tree + "/old.txt") + " && tar --format=ustar -C " +
        vesk_test::shell_quote(tree) + " -cf " + q + "/resources.tar apps_assets old.txt");
    if (r.status != 0) return "";
    r = vesk_test::run_command(std::string(VESK_PROJECT_DIR) + "/tools/mkbundle " + q + " " +
                               vesk_test::shell_quote(state.file("bundle.tgz")) +
                               " --target 45 --stage stage.bin --dfu fw/main.dfu"
                               " --resources resources.tar --name " +
                               kBuildBVersion);
    return r.status == 0 ? state.file("bundle.tgz") : "";
}

// A file of the card's main volume; "(none)" when it is not there.
std::string card_file(const std::string& image, const std::string& path) {
    const std::vector<Partition> parts = partitions(image);
    if (parts.size() != 2) return "(no card)";
    const vesk_test::CommandResult r = vesk_test::run_command(
        "mtype " + mtools_drive(image, parts[1]) + " " + vesk_test::shell_quote("::" + path));
    return r.status == 0 ? r.output : "(none)";
}

}  // namespace

TEST(SimBootUpdate, TheCommandInstallsBuildBThroughTheLoaderAndTheStage) {
    StateDir state;
    const std::string bundle = make_bundle(state);
    ASSERT_NE(bundle, "");
    write_file(state.file("old.txt"), "old");
    const std::string image = state.file("emmc.img");
    ASSERT_EQ(
        make_card_with_files(VESK_MKIMAGE, image,
                             {{bundle, "/update/b.tgz"}, {state.file("old.txt"), "/old.txt"}}),
        "");
    const uint16_t port = vesk_test::free_loopback_port();
    const uint16_t http_port = vesk_test::free_loopback_port();
    SimProcess sim(VESK_FIRMWARE_HOST, {"--network=user", "--state-dir=" + state.path,
                                        "--on-crash=exit", "--telnet-port=" + std::to_string(port),
                                        "--http-port=" + std::to_string(http_port)});
    ASSERT_TRUE(sim.wait_for("CliSocketServer] \x1b[0mStarted")) << sim.log() << sim.errors();
    ASSERT_EQ(sim.log().find(std::string("Firmware version:\t") + kBuildBVersion),
              std::string::npos);

    {
        // The shell's connection goes with the reset: the client is dropped once it has read the
        // last line.
        vesk_test::ShellClient client({"nc", "127.0.0.1", std::to_string(port)});
        ASSERT_TRUE(client.wait_for("\r\n>: ")) << client.output();
        ASSERT_TRUE(client.send("update install_tar /ext/update/b.tgz\r"));
        EXPECT_TRUE(client.wait_for("Update preparation successful, rebooting...\r\n"))
            << client.output() << sim.log();
        EXPECT_NE(client.output().find("Installing update bundle from: /ext/update/b.tgz\r\n"),
                  std::string::npos)
            << client.output();
    }
    ASSERT_TRUE(sim.wait_for(std::string("Firmware version:\t") + kBuildBVersion))
        << sim.log() << sim.errors();
    EXPECT_NE(sim.errors().find("update_stage: firmware installed"), std::string::npos)
        << sim.errors();
    EXPECT_NE(sim.errors().find("update_stage: resources unpacked"), std::string::npos)
        << sim.errors();
    EXPECT_NE(sim.errors().find("update_stage: done"), std::string::npos) << sim.errors();
    // B runs its start-up to the end, in the normal boot mode.
    ASSERT_TRUE(wait_for_start_up_writes(sim)) << sim.log();

    // The same bundle uploaded to the web API's update route: accepted, and the device boots it
    // again through the loader and the stage.
    const std::string reply =
        vesk_test::run_command("curl -s -S --max-time 280 --data-binary @" +
                               vesk_test::shell_quote(bundle) +
                               " http://127.0.0.1:" + std::to_string(http_port) + "/api/update")
            .output;
    EXPECT_NE(reply.find("Update accepted. System will reboot."), std::string::npos)
        << reply << sim.log();
    ASSERT_TRUE(sim.wait_for_count(std::string("Firmware version:\t") + kBuildBVersion, 2))
        << sim.log() << sim.errors();
    EXPECT_EQ(count(sim.errors(), "update_stage: done"), 2u) << sim.errors();
    ASSERT_TRUE(wait_for_start_up_writes(sim)) << sim.log();
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0);

    EXPECT_EQ(card_file(image, "/apps_assets/hello/hi.txt"), "hi");
    EXPECT_EQ(card_file(image, "/old.txt"), "new");
    EXPECT_EQ(card_file(image, "/.sys_update.txt"), "(none)") << "the pointer file is removed";
    EXPECT_EQ(card_file(image, "/.update_session.json"), "(none)") << "the session file is removed";
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    for (const Partition& p : parts) {
        const vesk_test::CommandResult checked = fsck(image, p, state.file("volume.img"));
        EXPECT_EQ(checked.status, 0) << checked.output;
    }
}
