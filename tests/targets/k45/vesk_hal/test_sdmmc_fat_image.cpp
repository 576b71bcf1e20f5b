// The FAT library on the card through the disk glue and the driver, checked with real peers: an
// image partitioned by sfdisk and formatted by mkfs.fat is mounted on both volumes, files written
// through the glue read back with mtools and the volumes pass fsck.fat; and a blank card
// partitioned and formatted through the glue is laid out exactly as the image tool (the same
// library on the image-file disk) lays out an image of its size.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <diskio.h>
#include <ff.h>
#include <mcu_host_models.h>
#include <sd_card_model.h>
#include <sim_events.h>
#include <vesk/core/log.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_rtc.h>
#include <vesk_hal_sdmmc.h>
#include <vesk_hal_sdmmc_fatfs.h>

#include "fat_test_support.h"
#include "firmware_test_support.h"

namespace {

constexpr uint32_t kBackupSectors = 0x80000;
constexpr uint32_t kMainSectors = 131072;  // 64 MiB
constexpr uint32_t kMainStart = 2048 + kBackupSectors;
constexpr uint32_t kDiskSectors = kMainStart + kMainSectors;

template <typename F>
void run_on_board(F body) {
    // The virtual clock that board time shares: the card's power settling is a kernel wait.
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.time_jump = sim_events_jump;
    config.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_init_early();
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            vesk_hal_sdmmc_init(false);
            body();
        },
        config);
}

void insert(const std::string& image, uint64_t sectors) {
    std::string error;
    ASSERT_TRUE(sd_card_model_insert(kSdCardModelEmmc, sectors, image.c_str(), &error)) << error;
}

std::vector<uint8_t> sectors_of(const std::string& image, uint64_t sector, uint32_t count) {
    std::vector<uint8_t> out(count * 512u);
    FILE* f = fopen(image.c_str(), "rb");
    if (f == nullptr) return {};
    fseek(f, static_cast<long>(sector * 512), SEEK_SET);
    out.resize(fread(out.data(), 1, out.size(), f));
    fclose(f);
    return out;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

FATFS g_fs[2];
alignas(4) uint8_t g_work[64 * 1024];

}  // namespace

// sfdisk's partitions and mkfs.fat's volumes mounted through the driver; files written through
// the glue (one from a buffer that is not 4-byte aligned, in a folder) read back with mtools, with
// the real-time clock's time; both volumes pass fsck.fat afterwards.
TEST(SdmmcFatImage, PeerFormattedImageMountsAndFilesReadBackWithMtools) {
    fat_test::TempDir dir;
    const std::string image = dir.file("emmc.img");
    ASSERT_EQ(fat_test::run("truncate -s " + std::to_string(uint64_t{kDiskSectors} * 512) + " " +
                            fat_test::quote(image))
                  .status,
              0);
    const std::string script = "label: dos\nstart=2048, size=" + std::to_string(kBackupSectors) +
                               ", type=0c\nstart=" + std::to_string(kMainStart) + ", type=0c\n";
    auto r = fat_test::run("printf " + fat_test::quote(script) + " | sfdisk -q " +
                           fat_test::quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
    r = fat_test::run("mkfs.fat -F 32 -s 2 -n BKP --offset=2048 " + fat_test::quote(image) + " " +
                      std::to_string(kBackupSectors / 2));
    ASSERT_EQ(r.status, 0) << r.output;
    r = fat_test::run("mkfs.fat -n EXT --offset=" + std::to_string(kMainStart) + " " +
                      fat_test::quote(image) + " " + std::to_string(kMainSectors / 2));
    ASSERT_EQ(r.status, 0) << r.output;
    insert(image, kDiskSectors);

    const std::vector<uint8_t> small = fat_test::pattern(1234, 1);
    const std::vector<uint8_t> big = fat_test::pattern(300 * 1024 + 77, 2);
    static std::vector<uint8_t> unaligned;
    unaligned.assign(big.size() + 1, 0);
    memcpy(unaligned.data() + 1, big.data(), big.size());
    FRESULT results[8] = {};
    std::vector<uint8_t> back;
    FILINFO stamped = {};
    bool card = false;
    run_on_board([&] {
        vesk_hal_rtc_init();
        DateTimeMs now = {};
        now.dt = {{2031, 5, 17, UTZ_SATURDAY}, {10, 20, 31}};
        vesk_hal_rtc_set_datetime(&now);
        card = vesk_hal_sdmmc_init_card();
        char prefix[2][4];
        fatfs_init(prefix[0], 0);
        fatfs_init(prefix[1], 1);
        results[0] = f_mount(&g_fs[0], prefix[0], 1);
        results[1] = f_mount(&g_fs[1], prefix[1], 1);
        results[2] = fat_test::write_file("0:/state.txt", small);
        f_stat("0:/state.txt", &stamped);
        results[3] = f_mkdir("1:/apps_data");
        FIL f;
        results[4] = f_open(&f, "1:/apps_data/big.bin", FA_WRITE | FA_CREATE_ALWAYS);
        UINT written = 0;
        if (results[4] == FR_OK) {
            results[5] = f_write(&f, unaligned.data() + 1, static_cast<UINT>(big.size()), &written);
            f_close(&f);
        }
        results[6] = fat_test::read_file("1:/apps_data/big.bin", &back);
        results[7] = f_mount(nullptr, "0:/", 0);
        f_mount(nullptr, "1:/", 0);
    });
    ASSERT_TRUE(card);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], FR_OK) << "step " << i;
    // The clock's time in the FAT form: years from 1980, seconds in steps of two.
    EXPECT_EQ(stamped.fdate, (51 << 9) | (5 << 5) | 17);
    EXPECT_EQ(stamped.ftime, (10 << 11) | (20 << 5) | 15);
    EXPECT_EQ(back, big);
    sd_card_model_remove();

    const std::string bkp = fat_test::quote(image + "@@" + std::to_string(2048ull * 512));
    const std::string ext =
        fat_test::quote(image + "@@" + std::to_string(uint64_t{kMainStart} * 512));
    r = fat_test::run("mcopy -n -i " + bkp + " ::/state.txt " +
                      fat_test::quote(dir.file("state.txt")));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fat_test::read_host_file(dir.file("state.txt")), small);
    // The file's time is the real-time clock's.
    r = fat_test::run("mdir -i " + bkp + " ::/state.txt");
    EXPECT_NE(r.output.find("2031-05-17  10:20"), std::string::npos) << r.output;
    r = fat_test::run("mcopy -n -i " + ext + " ::/apps_data/big.bin " +
                      fat_test::quote(dir.file("big.bin")));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fat_test::read_host_file(dir.file("big.bin")), big);
    r = fat_test::fsck_range(image, 2048, kBackupSectors, dir.file("p1.img"));
    EXPECT_EQ(r.status, 0) << r.output;
    r = fat_test::fsck_range(image, kMainStart, kMainSectors, dir.file("p2.img"));
    EXPECT_EQ(r.status, 0) << r.output;
}

// A blank card partitioned and formatted through the glue as the device does it (f_fdisk with
// the backup volume's 0x80000 sectors and the rest, f_mkfs on each volume): the partition table
// and each volume's geometry are the image tool's for an image of the same size, so the erase
// block the glue reports aligns the volumes' areas as the image tool's disk does; the main
// volume's data area starts on an erase block of the card.
TEST(SdmmcFatImage, FormatThroughTheGlueLaysOutAsTheImageTool) {
    fat_test::TempDir dir;
    const std::string card_image = dir.file("card.img");
    const std::string tool_image = dir.file("tool.img");
    constexpr uint32_t kSectors = 1200000;
    ASSERT_EQ(fat_test::run("truncate -s " + std::to_string(uint64_t{kSectors} * 512) + " " +
                            fat_test::quote(card_image))
                  .status,
              0);
    auto r = fat_test::run(std::string(VESK_MKIMAGE) + " --size " + std::to_string(kSectors) +
                           "s " + fat_test::quote(tool_image));
    ASSERT_EQ(r.status, 0) << r.output;
    insert(card_image, kSectors);
    FRESULT results[3] = {FR_DISK_ERR, FR_DISK_ERR, FR_DISK_ERR};
    run_on_board([&] {
        if (!vesk_hal_sdmmc_init_card()) return;
        char prefix[2][4];
        fatfs_init(prefix[0], 0);
        fatfs_init(prefix[1], 1);
        const LBA_t plist[] = {kBackupSectors, kSectors - kBackupSectors, 0};
        results[0] = f_fdisk(0, plist, g_work);
        results[1] = f_mkfs("0:", nullptr, g_work, sizeof g_work);
        results[2] = f_mkfs("1:", nullptr, g_work, sizeof g_work);
    });
    for (FRESULT result : results) EXPECT_EQ(result, FR_OK);
    sd_card_model_remove();

    const std::vector<uint8_t> card_mbr = sectors_of(card_image, 0, 1);
    const std::vector<uint8_t> tool_mbr = sectors_of(tool_image, 0, 1);
    ASSERT_EQ(card_mbr.size(), 512u);
    ASSERT_EQ(tool_mbr.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(card_mbr.begin() + 446, card_mbr.end()),
              std::vector<uint8_t>(tool_mbr.begin() + 446, tool_mbr.end()))
        << "partition table";
    for (int part = 0; part < 2; ++part) {
        SCOPED_TRACE(part + 1);
        const uint32_t start = le32(card_mbr, 446 + 16 * part + 8);
        const std::vector<uint8_t> card_boot = sectors_of(card_image, start, 1);
        const std::vector<uint8_t> tool_boot = sectors_of(tool_image, start, 1);
        // The geometry: sector and cluster size, reserved sectors, FATs, root entries, sizes (and
        // on FAT32 the FAT's size and the root's cluster); not the volume's serial number.
        const bool fat32 = card_boot[22] == 0 && card_boot[23] == 0;
        const size_t end = fat32 ? 48 : 36;
        EXPECT_EQ(std::vector<uint8_t>(card_boot.begin() + 11, card_boot.begin() + end),
                  std::vector<uint8_t>(tool_boot.begin() + 11, tool_boot.begin() + end));
        r = fat_test::fsck_range(card_image, start, le32(card_mbr, 446 + 16 * part + 12),
                                 dir.file("part.img"));
        EXPECT_EQ(r.status, 0) << r.output;
    }
    const uint32_t main_start = le32(card_mbr, 446 + 16 + 8);
    const std::vector<uint8_t> boot = sectors_of(card_image, main_start, 1);
    const uint32_t reserved = boot[14] | boot[15] << 8;
    const uint32_t fats = boot[16];
    const uint32_t root_sectors = (boot[17] | boot[18] << 8) * 32 / 512;
    const uint32_t fat_sectors =
        (boot[22] | boot[23] << 8) != 0 ? (boot[22] | boot[23] << 8) : le32(boot, 36);
    EXPECT_EQ((main_start + reserved + fats * fat_sectors + root_sectors) % kSdmmcEraseBlockSectors,
              0u);
}
