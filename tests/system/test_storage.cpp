// The storage service of the simulator on its eMMC (emmc.img in the state directory), driven from
// outside: a new state directory's card comes prepared by the factory, holds the asset pack and
// mounts both volumes; a blank card asks for new partitions; a card the image tool made as the
// device makes it, with files that mtools put there, mounts both volumes, the firmware sees those
// files, /bkp is read-only, and after a power removal fsck.fat passes both partitions and mtools
// reads what the firmware wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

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

constexpr char kStorageError[] = "[E][Storage] ";

// The files of the asset pack's tree for a volume ("ext" or "bkp").
size_t pack_files(const char* volume) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::string(VESK_ASSET_PACK_DIR) + "/" + volume))
        n += entry.is_regular_file();
    return n;
}

// The start of the storage probe's line for a folder.
std::string pack_folder_line(const std::string& folder) {
    const std::string line = info_line("StorageProbe", folder + " dir ");
    return line.substr(0, line.size() - 2);
}

}  // namespace

// A blank eMMC (--emmc=blank): nothing mounts and the start-up says what to do.
TEST(SimStorage, BlankCardAsksForNewPartitions) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--emmc-size=64M", "--emmc=blank"});
    ASSERT_TRUE(sim.wait_for("The card needs new partitions: run \"storage mkfs /\"\r\n"))
        << sim.log() << sim.errors();
    EXPECT_THAT(sim.log(),
                HasSubstr(std::string(kStorageError) +
                          "\x1b[0mThe card needs new partitions: run \"storage mkfs /\"\r\n"));
    EXPECT_THAT(sim.log(), Not(HasSubstr("Storage bsp init failed")));
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.log() << sim.errors();
    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
}

// The first start on a new state directory: the card comes as the factory prepared it, the two
// volumes laid out and formatted exFAT as the device does it itself, holding the build's asset
// pack, so both mount, /bkp read-only, and the firmware sees the pack's folders; nothing fails to
// load at the debug level; the firmware's file on /ext survives the power removal, fsck.exfat
// passes both partitions, and the image tool reads the pack's files back as the build made them.
// A card too small for that layout is refused unless it is to be blank.
TEST(SimStorage, NewStateDirectoryHoldsAFactoryPreparedCard) {
    StateDir state;
    {
        SimProcess sim(VESK_FIRMWARE_HOST_STORAGE_PROBE,
                       {"--state-dir=" + state.path, "--emmc-size=512M", "--on-crash=exit",
                        "--log-level=debug"});
        ASSERT_TRUE(sim.wait_for(info_line("StorageProbe", "done"))) << sim.log() << sim.errors();
        ASSERT_TRUE(wait_for_start_up_writes(sim)) << sim.log() << sim.errors();
        const std::string& log = sim.log();
        EXPECT_THAT(log, Not(HasSubstr(kStorageError)));
        EXPECT_THAT(log, Not(HasSubstr("The card needs new partitions")));
        EXPECT_THAT(log, Not(HasSubstr("Load error")));
        for (const char* line :
             {"wrote /ext/firmware.txt", "writing /bkp/firmware.txt: access denied"})
            EXPECT_THAT(log, HasSubstr(info_line("StorageProbe", line)));
        // The pack's folders (a folder's size is its clusters').
        for (const char* folder : {"/bkp/recovery", "/ext/apps_assets", "/ext/sound", "/ext/audio"})
            EXPECT_THAT(log, HasSubstr(pack_folder_line(folder)));
        EXPECT_EQ(simctl(state.path, "power off").status, 0);
        EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();
    }
    const std::string image = state.file("emmc.img");
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size, 0x80000u);
    for (size_t i = 0; i < parts.size(); i++) {
        const vesk_test::CommandResult r =
            fsck(image, parts[i], state.file("part.img"), "fsck.exfat");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, Not(HasSubstr("ERROR"))) << r.output;
        // /ext holds the asset pack, the firmware's file, the settings the back display, the
        // front display, the audio service, the web server, the status lights, the time
        // service, the Bluetooth service and the Wi-Fi service write at their start, the focus
        // timer's two profile slots, the device name, and the MQTT service's settings and saved
        // state; /bkp the pack's part alone.
        const size_t files = i == 1 ? pack_files("ext") + 14 : pack_files("bkp");
        EXPECT_THAT(r.output, HasSubstr("files " + std::to_string(files) + "\n")) << r.output;
    }
    for (const char* path :
         {"1:/apps_assets/shared/animations/start_menu_31x16.anim",
          "0:/recovery/resources/power_on/animations/back_power_on_148x80.anim"}) {
        const std::string got = state.file("got.anim");
        const vesk_test::CommandResult r =
            run_command(std::string(VESK_MKIMAGE) + " get " + shell_quote(image) + " " + path +
                        " " + shell_quote(got));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string built =
            std::string(VESK_ASSET_PACK_DIR) + (path[0] == '1' ? "/ext" : "/bkp") + (path + 2);
        EXPECT_EQ(vesk_test::read_whole_file(got), vesk_test::read_whole_file(built)) << path;
    }

    StateDir small;
    SimProcess refused(VESK_FIRMWARE_HOST, {"--state-dir=" + small.path, "--emmc-size=64M"});
    EXPECT_EQ(refused.wait_exit(), 1) << refused.errors();  // the state could not be set up
    EXPECT_THAT(refused.errors(), HasSubstr("--emmc=blank")) << refused.errors();
}

// A card laid out by the image tool, with files mtools put on both volumes: both volumes mount,
// /bkp read-only; the firmware lists the files and reads one; its own file on /ext survives the
// power removal and both volumes pass fsck.fat.
TEST(SimStorage, PreparedCardMountsBothVolumesAndSharesFilesWithMtools) {
    StateDir state;
    const std::string image = state.file("emmc.img");
    vesk_test::CommandResult r =
        run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size, 0x80000u);
    const std::string bkp = mtools_drive(image, parts[0]), ext = mtools_drive(image, parts[1]);

    write_file(state.file("hello.txt"), "hello from mtools");
    write_file(state.file("state.bin"), std::string(1000, 'b'));
    r = run_command("mcopy " + ext + " " + shell_quote(state.file("hello.txt")) +
                    " ::/hello.txt && mmd " + ext + " ::/notes && mcopy " + bkp + " " +
                    shell_quote(state.file("state.bin")) + " ::/state.bin");
    ASSERT_EQ(r.status, 0) << r.output;

    SimProcess sim(VESK_FIRMWARE_HOST_STORAGE_PROBE,
                   {"--state-dir=" + state.path, "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for(info_line("StorageProbe", "done"))) << sim.log() << sim.errors();
    ASSERT_TRUE(wait_for_start_up_writes(sim)) << sim.log() << sim.errors();
    const std::string& log = sim.log();
    EXPECT_THAT(log, Not(HasSubstr(kStorageError)));
    for (const char* line : {"/bkp/state.bin file 1000", "/ext/hello.txt file 17",
                             "/ext/notes dir 0", "hello.txt: hello from mtools",
                             "wrote /ext/firmware.txt", "writing /bkp/firmware.txt: access denied"})
        EXPECT_THAT(log, HasSubstr(info_line("StorageProbe", line)));
    // A card that exists is left as it is: no asset pack is added to it.
    EXPECT_THAT(log, Not(HasSubstr(pack_folder_line("/ext/apps_assets"))));
    EXPECT_EQ(simctl(state.path, "power off").status, 0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    for (const Partition& p : parts) {
        r = fsck(image, p, state.file("part.img"));
        EXPECT_EQ(r.status, 0) << r.output;
    }
    r = run_command("mtype " + ext + " ::/firmware.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "written by the firmware\n");
    EXPECT_NE(run_command("mdir " + bkp + " ::/firmware.txt").status, 0);
}
