// Power cuts while an exFAT folder grows: files are added to a folder of one-sector clusters
// until it takes new clusters, and the image disk cuts the power after every count of written
// sectors of the file that makes it grow. After each cut the volume mounts, every file synced
// before is found and read back and the folder lists them all (the folder's own entry set in
// its parent, rewritten with its new size, is never left torn); the next write repairs what the
// cut left, and fsck.exfat finds nothing wrong.
#include <set>

#include "fat_test_support.h"

using namespace fat_test;

// A fixed clock, so that the cuts leave the same states whenever they run.
extern "C" DWORD get_fattime(void) {
    return (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | (10u / 2);
}

namespace {

struct GrowCase {
    const char* name;
    std::string mkfs;  // mkfs.exfat's options, or "" for the library's own format
};

void PrintTo(const GrowCase& c, std::ostream* os) {
    *os << c.name;
}

const GrowCase kGrowCases[] = {
    {"mkfs_exfat", "-c 512"},
    {"f_mkfs", ""},
};

std::string file_name(int i) {
    return "1:/parent/growing/file " + std::to_string(i);
}

class ExfatFolderGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(ExfatFolderGrowth, CutsLeaveEverySyncedFileReachable) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, {32768, GetParam().mkfs, Peers::exfat}});
    {
        Volumes v(false);
        if (GetParam().mkfs.empty()) {
            const MKFS_PARM format = {FM_EXFAT, 0, 0, 0, 512};
            ASSERT_EQ(f_mkfs("1:", &format, nullptr, 0), FR_OK);
        }
        ASSERT_EQ(f_mount(&v.fs[1], "1:/", 1), FR_OK);
        ASSERT_EQ(v.fs[1].csize, 1);
        // The folder's set in a parent that holds other sets, the folder among them: five sets
        // of three entries before it fill the parent's first sector but one entry, so that a
        // set put in the next free entries would span two sectors.
        ASSERT_EQ(f_mkdir("1:/parent"), FR_OK);
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(write_file("1:/parent/neighbour " + std::to_string(i), pattern(10, 9)),
                      FR_OK);
        }
        ASSERT_EQ(f_mkdir("1:/parent/growing"), FR_OK);
        ASSERT_EQ(write_file("1:/parent/neighbour 5", pattern(10, 9)), FR_OK);
    }
    size_t cuts = 0;
    // Five sets of three entries fill a 512-byte cluster: the fifth, tenth and fifteenth file
    // come before a growth, the sixth, eleventh and sixteenth make the folder grow.
    for (int synced = 0; synced < 16; synced++) {
        fatfs_image_disk_checkpoint(0);
        const std::string adding = file_name(synced);
        uint64_t sectors = 0;
        {
            Volumes v;
            const uint64_t before = fatfs_image_disk_counts(0).sectors_written;
            ASSERT_EQ(write_file(adding, pattern(700, static_cast<uint32_t>(synced))), FR_OK);
            sectors = fatfs_image_disk_counts(0).sectors_written - before;
        }
        const bool grows = synced % 5 == 0 && synced > 0;
        for (uint64_t cut = 0; grows && cut < sectors; cut++) {
            SCOPED_TRACE("file " + std::to_string(synced) + ", cut after " + std::to_string(cut) +
                         " of " + std::to_string(sectors) + " sectors");
            ASSERT_TRUE(fatfs_image_disk_rewind(0));
            {
                // The volume is let go while the power is off: what the cut call still held in
                // memory is lost, as at a restart.
                Volumes v;
                fatfs_image_disk_cut_power_after(0, cut);
                (void)write_file(adding, pattern(700, static_cast<uint32_t>(synced)));
                fatfs_image_disk_cut_power_after(0, 0);
            }
            fatfs_image_disk_restore_power(0);
            Volumes v;
            ASSERT_EQ(v.r1, FR_OK);
            std::vector<uint8_t> got;
            for (int i = 0; i < synced; i++) {
                ASSERT_EQ(read_file(file_name(i), &got), FR_OK) << i;
                EXPECT_EQ(got, pattern(700, static_cast<uint32_t>(i))) << i;
            }
            FRESULT listed_res;
            const auto listed = list_dir("1:/parent/growing", &listed_res);
            EXPECT_EQ(listed_res, FR_OK);
            EXPECT_GE(listed.size(), static_cast<size_t>(synced));
            EXPECT_LE(listed.size(), static_cast<size_t>(synced + 1));
            EXPECT_EQ(list_dir("1:/parent").size(), 7u);
            // The next write repairs what the cut left; then the volume is clean.
            ASSERT_EQ(write_file("1:/parent/after the cut", pattern(10, 1)), FR_OK);
            ASSERT_EQ(f_unlink("1:/parent/after the cut"), FR_OK);
            f_mount(nullptr, "1:/", 0);
            const auto r = disk.fsck(2);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
            cuts++;
        }
        ASSERT_TRUE(fatfs_image_disk_rewind(0));
        Volumes v;
        ASSERT_EQ(write_file(adding, pattern(700, static_cast<uint32_t>(synced))), FR_OK);
    }
    EXPECT_GT(cuts, 20u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExfatFolderGrowth, ::testing::ValuesIn(kGrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
