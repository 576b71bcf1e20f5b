// The storage service's start-up on the FAT back end as the firmware runs it (storage_srv on
// storage_firmware_backend), on image files: a blank card, its repartitioning and the restart
// that mounts both volumes, an old partition table, a card that does not come up. Images are
// checked with sfdisk and fsck.exfat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <storage.h>
#include <vesk/core/log.h>

#include "fat_card.h"
#include "fat_test_support.h"
#include "firmware_test_support.h"
#include "log_capture_support.h"

using namespace fat_test;
using namespace storage_test;
using namespace vesk_test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr uint64_t kBackupSectors = 0x80000;

LogCapture g_log;

// What a run saw of the two volumes.
struct Volumes {
    FS_Error bkp_status;
    FS_Error ext_status;
    bool bkp_read_only;
    FS_Error bkp_write;  // a file opened for writing on /bkp: its error
    FS_Error ext_write;
    SDInfo bkp_info;
    SDInfo ext_info;
    FS_Error make_partitions;
    int card_inits;
};

Volumes g_seen;

// One boot of the firmware's storage on the attached image; when asked, a repartitioning.
void boot(bool repartition) {
    g_log.size = 0;
    g_seen = {};
    g_fat_card.init_calls = 0;
    run_firmware(
        [repartition] {
            vesk_log_add_handler({LogCapture::handler, &g_log});
            Storage* storage = start_fat_storage();
            g_seen.bkp_status = storage_sd_status(storage, "/bkp");
            g_seen.ext_status = storage_sd_status(storage, "/ext");
            storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &g_seen.bkp_read_only);
            for (auto [path, error] : {std::pair{"/bkp/probe.txt", &g_seen.bkp_write},
                                       std::pair{"/ext/probe.txt", &g_seen.ext_write}}) {
                File* file = storage_file_alloc(storage);
                storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
                *error = storage_file_get_error(file);
                storage_file_free(file);
            }
            storage_sd_info(storage, "/bkp", &g_seen.bkp_info);
            storage_sd_info(storage, "/ext", &g_seen.ext_info);
            if (repartition) g_seen.make_partitions = storage_sd_make_filesystem(storage, "/");
            g_seen.card_inits = g_fat_card.init_calls;
        },
        virtual_time());
    release_fat_volumes();
}

// The partitions sfdisk finds: "start size type" per line.
std::string partitions(const std::string& image) {
    return run("sfdisk -d " + quote(image) +
               " | sed -n 's/.*start= *\\([0-9]*\\), size= *"
               "\\([0-9]*\\), type=\\([0-9a-f]*\\).*/\\1 \\2 \\3/p'")
        .output;
}

// A newcomer's card: blank. The first boot finds no backup volume, leaves /ext unmounted and
// /bkp writable, so the repartitioning of the storage command runs: two partitions, the first of
// exactly 0x80000 sectors, each with an exFAT volume that fsck.exfat passes. The next boot mounts
// both, /bkp read-only.
TEST(StorageExtStartUp, BlankCardIsRepartitionedAndTheRestartMountsBoth) {
    TempDir dir;
    const std::string image = dir.file("emmc.img");
    constexpr uint64_t kSectors = 2 * 1024 * 1024;  // 1 GiB
    ASSERT_TRUE(fatfs_image_disk_create(image.c_str(), kSectors * 512));
    ASSERT_TRUE(fatfs_image_disk_attach(0, image.c_str()));

    boot(true);
    EXPECT_THAT(g_log.messages(), Contains("Backup mount failed: not ready"));
    EXPECT_THAT(g_log.messages(),
                Contains("The card needs new partitions: run \"storage mkfs /\""));
    EXPECT_EQ(g_seen.card_inits, 1);
    EXPECT_EQ(g_seen.bkp_status, FSE_NOT_READY);
    EXPECT_EQ(g_seen.ext_status, FSE_NOT_READY);
    EXPECT_EQ(g_seen.ext_write, FSE_NOT_READY);
    // Refused with FSE_DENIED if either volume were read-only.
    EXPECT_EQ(g_seen.make_partitions, FSE_OK);

    const std::string second_start = std::to_string(63 + kBackupSectors);
    EXPECT_EQ(partitions(image), "63 " + std::to_string(kBackupSectors) + " 7\n" + second_start +
                                     " " + std::to_string(kSectors - 63 - kBackupSectors) + " 7\n");
    for (const auto& [start, count] :
         {std::pair{uint64_t{63}, kBackupSectors},
          std::pair{63 + kBackupSectors, kSectors - 63 - kBackupSectors}}) {
        auto r = fsck_range(image, start, count, dir.file("part.img"), "-n", "fsck.exfat");
        EXPECT_EQ(r.status, 0) << r.output;
    }

    boot(false);
    EXPECT_THAT(g_log.messages(), Not(Contains(HasSubstr("failed"))));
    EXPECT_EQ(g_seen.bkp_status, FSE_OK);
    EXPECT_EQ(g_seen.ext_status, FSE_OK);
    EXPECT_TRUE(g_seen.bkp_read_only);
    EXPECT_EQ(g_seen.bkp_write, FSE_DENIED);
    EXPECT_EQ(g_seen.ext_write, FSE_OK);
    EXPECT_EQ(g_seen.bkp_info.fs_type, FST_EXFAT);
    EXPECT_STREQ(sd_api_get_fs_type_text(g_seen.ext_info.fs_type), "EXFAT");
    // 256 MiB and 768 MiB less the file system's own areas, in steps of 512 KiB.
    EXPECT_GT(g_seen.bkp_info.kb_total, 250u * 1024);
    EXPECT_LE(g_seen.bkp_info.kb_total, 256u * 1024);
    EXPECT_GT(g_seen.ext_info.kb_total, 760u * 1024);
    EXPECT_EQ(g_seen.ext_info.kb_total % 512, 0u);
    fatfs_image_disk_detach(0);
}

// A backup partition of the old table (513 MiB or more) mounts, is measured and let go: neither
// volume is usable until the card is repartitioned. The size in the log is the volume's.
TEST(StorageExtStartUp, OldPartitionTableMountsNothing) {
    TempDir dir;
    TestDisk disk(dir, {{1228800, "-F 32 -s 8"}, {131072, "-F 32 -s 1"}});  // 600 MiB first
    boot(false);
    EXPECT_EQ(g_seen.bkp_status, FSE_NOT_READY);
    EXPECT_EQ(g_seen.ext_status, FSE_NOT_READY);
    bool logged = false;
    for (const std::string& line : g_log.messages()) {
        logged |= line.rfind(
                      "Backup partition is too big, probably old partition table, size: "
                      "59",
                      0) == 0;
    }
    EXPECT_TRUE(logged) << g_log.text();
    EXPECT_THAT(g_log.messages(),
                Contains("The card needs new partitions: run \"storage mkfs /\""));
}

// A card that does not come up: the failure is logged with its error and nothing is mounted.
TEST(StorageExtStartUp, CardThatDoesNotComeUpMountsNothing) {
    TempDir dir;
    TestDisk disk(dir, {{32768, "-F 16"}, {131072, "-F 32 -s 1"}});
    g_fat_card.fails = true;
    boot(false);
    g_fat_card.fails = false;
    EXPECT_THAT(g_log.messages(), Contains("Storage bsp init failed: 1"));
    EXPECT_THAT(g_log.messages(), Not(Contains(HasSubstr("storage mkfs"))));
    EXPECT_EQ(g_seen.bkp_status, FSE_NOT_READY);
    EXPECT_EQ(g_seen.ext_status, FSE_NOT_READY);
}

}  // namespace
