// Partitioning, formatting and labels, checked with sfdisk, fsck.fat and mtools, and on exFAT
// with fsck.exfat, dump.exfat and exfatlabel.
#include <regex>

#include "diskio.h"
#include "fat_test_support.h"

using namespace fat_test;

namespace {
// When true, ff_memalloc hands the library no memory, so every allocation it makes through that
// hook fails. Only NoMemoryForTheNameBufferIsAnError sets it, and that test clears it again so
// later tests in the same process allocate normally.
bool g_fail_alloc;
}  // namespace

// Allocations can be made to fail.
extern "C" void* ff_memalloc(UINT size) {
    // Without a caller's work area (f_mkfs with a null buffer) and for name buffers, the library
    // asks this hook. A null return shows up as FR_NOT_ENOUGH_CORE from the calling function.
    return g_fail_alloc ? nullptr : malloc(size);
}
extern "C" void ff_memfree(void* p) {
    free(p);
}

namespace {

// In sectors of 512 bytes, 0x80000 is 256 MiB: the first partition of the device layout. f_fdisk
// starts that first partition at sector 63, so a disk for both partitions needs kFirstStart +
// kBackupSectors + the second's size.
constexpr LBA_t kBackupSectors = 0x80000;
constexpr LBA_t kFirstStart = 63;

// One partition as sfdisk reports it. The type is sfdisk's lower-case hex without leading zeros,
// e.g. "7" or "c".
struct PartitionInfo {
    uint64_t start;
    uint64_t size;
    std::string type;
};

// Reads the MBR back through sfdisk's JSON and takes start, size and type from each entry in table
// order. The regex needs those three fields in that order. If sfdisk fails, the EXPECT records it
// and the vector comes back empty, so the callers' size checks fail too.
std::vector<PartitionInfo> sfdisk_partitions(const std::string& image) {
    auto r = run("sfdisk -J " + quote(image));
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<PartitionInfo> v;
    const std::regex re(R"re("start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([0-9a-f]+)")re");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), re), end; it != end; ++it) {
        v.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
    }
    return v;
}

// A blank sparse image of `sectors` attached as drive 0.
class BlankDisk {
  public:
    // Creates and attaches an image with no partition table. Until f_fdisk writes one, f_mkfs
    // refuses both volumes (see RefusedFormats). The image name is fixed, so one BlankDisk per
    // TempDir.
    BlankDisk(const TempDir& dir, uint64_t sectors)
        : image(dir.file("blank.img")), dir_(dir.path()) {
        EXPECT_TRUE(fatfs_image_disk_create(image.c_str(), sectors * 512));
        EXPECT_TRUE(fatfs_image_disk_attach(0, image.c_str()));
    }
    ~BlankDisk() { fatfs_image_disk_detach(0); }
    BlankDisk(const BlankDisk&) = delete;
    BlankDisk& operator=(const BlankDisk&) = delete;

    // Offsets are in bytes at 512 per sector: a partition at sector 63 gives "@@32256".
    std::string mtools(const PartitionInfo& p) const {
        return "-i " + quote(image + "@@" + std::to_string(p.start * 512));
    }
    // fsck_range checks a copy in the temporary folder, so the checker cannot change the image
    // even without -n.
    CommandResult fsck(const PartitionInfo& p, bool exfat = false) const {
        return fsck_range(image, p.start, p.size, dir_ + "/part.img", "-n",
                          exfat ? "fsck.exfat" : "fsck.fat");
    }
    // The output of an exfatprogs tool (dump.exfat, exfatlabel) run on a copy of the partition
    // (the copy's name, then `args`); with `write_back` the copy then replaces the partition.
    CommandResult exfat_tool(const PartitionInfo& p, const std::string& tool,
                             const std::string& args = "", bool write_back = false) const {
        // Shares the name part.img with fsck. That holds because calls run one at a time and each
        // removes its copy before returning.
        const std::string copy = dir_ + "/part.img";
        if (!extract_partition(image, p.start, p.size, copy)) return {-1, "cannot extract"};
        auto r = run(tool + " " + quote(copy) + " " + args);
        if (write_back) {
            // dd writes the changed copy back over the partition from its start sector (seek
            // counts 512-byte blocks), and conv=notrunc keeps the rest of the image. Its status is
            // not checked.
            run("dd if=" + quote(copy) + " of=" + quote(image) +
                " bs=512 seek=" + std::to_string(p.start) + " conv=notrunc status=none");
        }
        unlink(copy.c_str());
        return r;
    }
    std::string image;

  private:
    std::string dir_;
};

TEST(FatMkfs, FdiskMakesTheDeviceLayoutOnABlankGibibyte) {
    TempDir dir;
    // 1 << 21 sectors of 512 bytes.
    const uint64_t total = 1ull << 21;  // 1 GiB
    BlankDisk disk(dir, total);
    std::vector<BYTE> work(512);
    // The list ends at 0. The second size, total - kBackupSectors, runs 63 sectors past the end,
    // because the first partition starts at 63. f_fdisk clips it to 2097152 - 63 - 524288 =
    // 1572801 sectors.
    const LBA_t plist[] = {kBackupSectors, static_cast<LBA_t>(total - kBackupSectors), 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    auto parts = sfdisk_partitions(disk.image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, kFirstStart);
    EXPECT_EQ(parts[0].size, kBackupSectors);
    EXPECT_EQ(parts[1].start, kFirstStart + kBackupSectors);
    EXPECT_EQ(parts[1].size, total - kFirstStart - kBackupSectors);  // clipped at the end
    // Straight after f_fdisk, before any format, entries carry type 07.
    EXPECT_EQ(parts[0].type, "7");

    // "0:" and "1:/" show that both forms of a volume path are accepted.
    ASSERT_EQ(f_mkfs("0:", nullptr, work.data(), 512), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", nullptr, work.data(), 512), FR_OK);
    parts = sfdisk_partitions(disk.image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].type, "6");  // FAT16 of 0x10000 sectors or more
    EXPECT_EQ(parts[1].type, "6");
    for (const auto& p : parts) {
        auto r = disk.fsck(p);
        EXPECT_EQ(r.status, 0) << r.output;
        r = run("mdir " + disk.mtools(p) + " ::/");
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // Mounts both at once, so r0 and r1 are real mount results rather than lazy registrations.
    Volumes v;
    ASSERT_EQ(v.r0, FR_OK);
    ASSERT_EQ(v.r1, FR_OK);
    EXPECT_EQ(v.fs[0].fs_type, FS_FAT16);
    // 16 sectors: 8 KiB clusters for this 256 MiB FAT16.
    EXPECT_EQ(v.fs[0].csize, 16);
    ASSERT_EQ(write_file("1:/hello.txt", pattern(100, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/hello.txt", pattern(100, 2)), FR_OK);
}

// The repartition of a blank card as the device makes it: two partitions (0x80000 sectors, then
// the rest), each formatted exFAT with a 512-byte work area and the default cluster size.
TEST(FatMkfs, RepartitionMakesTwoExfatVolumes) {
    TempDir dir;
    const uint64_t total = 15269888;  // a typical 8 GB eMMC
    BlankDisk disk(dir, total);
    LBA_t sectors = 0;
    // The plan uses the sector count the disk driver reports, as the device would, rather than the
    // size the image was made with.
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    std::vector<BYTE> work(512);
    const LBA_t plist[] = {kBackupSectors, sectors - kBackupSectors, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    // MKFS_PARM in FatFs order: format, number of FATs, alignment, root entries, cluster size in
    // bytes. Zeros take the library's defaults.
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &exfat, work.data(), 512), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &exfat, work.data(), 512), FR_OK);
    auto parts = sfdisk_partitions(disk.image);
    ASSERT_EQ(parts.size(), 2u);
    Volumes v;
    ASSERT_EQ(v.r0, FR_OK);
    ASSERT_EQ(v.r1, FR_OK);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i].type, "7");
        EXPECT_EQ(v.fs[i].fs_type, FS_EXFAT);
        EXPECT_EQ(v.fs[i].csize, 64);  // 32 KiB clusters
        const std::string vol = std::to_string(i) + ":/";
        DWORD nfree = 0;
        FATFS* fs = nullptr;
        ASSERT_EQ(f_getfree(vol.c_str(), &nfree, &fs), FR_OK);
        EXPECT_EQ(fs, &v.fs[i]);
        // Clusters times sectors per cluster must cover over 99% of the partition; n_fatent counts
        // two entries that are not clusters. For partition 2: 15269888 - 63 - 524288 = 14745537
        // sectors, 99% of which is 14598081.
        EXPECT_GT(uint64_t{fs->n_fatent - 2} * fs->csize, parts[i].size * 99 / 100);
        ASSERT_EQ(write_file(vol + "hello.txt", pattern(100, i)), FR_OK);
    }
    // Unmounting flushes the library's cached sectors before the checker reads the image.
    f_mount(nullptr, "0:/", 0);
    f_mount(nullptr, "1:/", 0);
    for (const auto& p : parts) {
        auto r = disk.fsck(p, true);
        EXPECT_EQ(r.status, 0) << r.output;
        // fsck.exfat's count of files: the one hello.txt written above.
        EXPECT_NE(r.output.find("files 1"), std::string::npos) << r.output;
    }
}

// One row of the format table. fmt is FM_ flags and au_size is bytes, with 0 for the default. type
// is the fs_type the mount must find, and mbr_type is the entry type as sfdisk prints it.
struct FormatCase {
    const char* name;
    uint32_t sectors;  // of the partition formatted ("1:")
    BYTE fmt;
    DWORD au_size;
    BYTE type;
    UINT csize;  // 0: not checked
    const char* mbr_type;
};

// Parameters show as their name in test listings.
void PrintTo(const FormatCase& p, std::ostream* os) {
    *os << p.name;
}

// FatFs's choice by cluster count: FAT12/16 with the automatic cluster size while the clusters
// fit, up to 64 sectors; FAT32 after that.
const FormatCase kFormats[] = {
    {"any_256MiB", 0x80000, FM_ANY, 0, FS_FAT16, 16, "6"},
    {"any_768MiB", 768u << 11, FM_ANY, 0, FS_FAT16, 32, "6"},
    {"any_2_5GiB", 2560u << 11, FM_ANY, 0, FS_FAT32, 64, "c"},
    {"any_4MiB", 4u << 11, FM_ANY, 0, FS_FAT12, 0, "1"},
    {"any_16MiB", 16u << 11, FM_ANY, 0, FS_FAT16, 0, "4"},
    {"any_256MiB_au4k", 0x80000, FM_ANY, 4096, FS_FAT16, 8, "6"},
    {"fat32_256MiB", 0x80000, FM_FAT32, 0, FS_FAT32, 0, "c"},
    {"fat_only_2GiB", 2048u << 11, FM_FAT, 0, FS_FAT16, 128, "6"},
    // exFAT: 8-sector clusters below 0x80000 sectors, 64 below 0x4000000, 256 from there on.
    {"exfat_16MiB", 16u << 11, FM_EXFAT, 0, FS_EXFAT, 8, "7"},
    {"exfat_255MiB", 0x80000 - 2048, FM_EXFAT, 0, FS_EXFAT, 8, "7"},
    {"exfat_256MiB", 0x80000, FM_EXFAT, 0, FS_EXFAT, 64, "7"},
    {"exfat_2_5GiB", 2560u << 11, FM_EXFAT, 0, FS_EXFAT, 64, "7"},
    {"exfat_32GiB", 0x4000000, FM_EXFAT, 0, FS_EXFAT, 256, "7"},
    {"exfat_au4k", 0x80000, FM_EXFAT, 4096, FS_EXFAT, 8, "7"},
    // FM_ANY takes exFAT from 0x4000000 sectors on, or for clusters over 128 sectors.
    {"any_32GiB", 0x4000000, FM_ANY, 0, FS_EXFAT, 256, "7"},
    {"any_256MiB_au128k", 0x80000, FM_ANY, 128 << 10, FS_EXFAT, 256, "7"},
    {"fat_only_32GiB_au128k", 0x4000000, FM_FAT | FM_FAT32, 128 << 10, FS_FAT32, 128, "c"},
};

// Runs once per kFormats row.
class Formats : public ::testing::TestWithParam<FormatCase> {};

// The disk holds exactly kFirstStart, the first partition and c.sectors, so nothing is clipped and
// parts[1].size must equal c.sectors. The work area is 8 sectors.
TEST_P(Formats, TypeAndClusterSizeFollowTheVolumeSize) {
    const FormatCase& c = GetParam();
    TempDir dir;
    BlankDisk disk(dir, kFirstStart + kBackupSectors + c.sectors);
    std::vector<BYTE> work(4096);
    const LBA_t plist[] = {kBackupSectors, c.sectors, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    // au_size is in bytes: 4096 bytes is 8 sectors, the csize the au4k rows expect.
    const MKFS_PARM opt = {c.fmt, 0, 0, 0, c.au_size};
    ASSERT_EQ(f_mkfs("1:", &opt, work.data(), static_cast<UINT>(work.size())), FR_OK);
    auto parts = sfdisk_partitions(disk.image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].size, c.sectors);
    EXPECT_EQ(parts[1].type, c.mbr_type);
    const bool exfat = c.type == FS_EXFAT;
    auto r = disk.fsck(parts[1], exfat);
    EXPECT_EQ(r.status, 0) << r.output;
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, c.type);
    if (c.csize) {
        EXPECT_EQ(fs.csize, c.csize);
    }
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("1:", &nfree, &pfs), FR_OK);
    if (exfat) {
        // The cluster count and free clusters as dump.exfat finds them.
        r = disk.exfat_tool(parts[1], "dump.exfat");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(Total Clusters:\s*(\d+))")))
            << r.output;
        // n_fatent - 2 is the cluster count, the two first FAT entries not being clusters.
        EXPECT_EQ(fs.n_fatent - 2, std::stoul(m[1]));
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(Free Clusters:\s*(\d+))")))
            << r.output;
        EXPECT_EQ(nfree, std::stoul(m[1]));
        EXPECT_LT(fs.n_fatent - 2 - nfree, 8u);  // the bitmap, the up-case table and the root
    } else {
        // On FAT every cluster is free except FAT32's root folder cluster. FAT12/16 keep the root
        // folder outside the cluster area.
        EXPECT_EQ(nfree, fs.n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0));
    }
    // The space makes the name a long file name, so this also covers the name buffer path.
    ASSERT_EQ(write_file("1:/a file.txt", pattern(3000, 3)), FR_OK);
    f_mount(nullptr, "1:", 0);
    r = disk.fsck(parts[1], exfat);
    EXPECT_EQ(r.status, 0) << r.output;
    if (exfat) {
        ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        std::vector<uint8_t> got;
        // Read under an upper-case name, the lookup has to match without regard to case.
        ASSERT_EQ(read_file("1:/A FILE.TXT", &got), FR_OK);
        EXPECT_EQ(got, pattern(3000, 3));
        f_mount(nullptr, "1:", 0);
    } else {
        // mtype's output goes through wc -c, so stoi reads the file's byte count.
        r = run("mtype " + disk.mtools(parts[1]) + " '::/a file.txt' | wc -c");
        EXPECT_EQ(std::stoi(r.output), 3000) << r.output;
    }
}

// Each instance is named after its row, as PrintTo does for listings.
INSTANTIATE_TEST_SUITE_P(Table, Formats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A work area of several sectors that holds old bytes: every sector f_mkfs writes (FATs, root
// folder) is what it means to write, so the peers and the library find a clean, empty volume.
TEST(FatMkfs, WorkAreaOfSeveralSectorsLeavesNoOldBytes) {
    // n_fat is the number of FATs asked for; work_sectors is the work area's size in sectors.
    struct Case {
        const char* name;
        uint32_t sectors;
        BYTE fmt;
        BYTE n_fat;
        UINT work_sectors;
        BYTE type;
    };
    const Case cases[] = {
        {"fat12", 4u << 11, FM_ANY, 1, 3, FS_FAT12},
        {"fat16", 0x80000, FM_ANY, 2, 128, FS_FAT16},
        {"fat32", 0x80000, FM_FAT32, 1, 7, FS_FAT32},
        {"exfat", 0x80000 - 2048, FM_EXFAT, 1, 3, FS_EXFAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        BlankDisk disk(dir, kFirstStart + kBackupSectors + c.sectors);
        // 512 bytes suffice for f_fdisk. The buffer is then replaced with patterned bytes, seeded
        // by work_sectors, so each case hands f_mkfs a different stale fill.
        std::vector<BYTE> work(512);
        const LBA_t plist[] = {kBackupSectors, c.sectors, 0};
        ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
        work = pattern(512 * c.work_sectors, c.work_sectors);
        // Only the format and number of FATs are set; alignment, root entries and cluster size
        // stay at default.
        const MKFS_PARM opt = {c.fmt, c.n_fat, 0, 0, 0};
        ASSERT_EQ(f_mkfs("1:", &opt, work.data(), static_cast<UINT>(work.size())), FR_OK);
        auto parts = sfdisk_partitions(disk.image);
        ASSERT_EQ(parts.size(), 2u);
        const bool exfat = c.type == FS_EXFAT;
        auto r = disk.fsck(parts[1], exfat);
        EXPECT_EQ(r.status, 0) << r.output;
        // Set only for exFAT; FAT compares with the computed count below.
        DWORD peer_free = 0;  // exFAT: as dump.exfat counts the bitmap
        if (exfat) {
            r = disk.exfat_tool(parts[1], "dump.exfat");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(Free Clusters:\s*(\d+))")))
                << r.output;
            peer_free = std::stoul(m[1]);
        } else {
            r = run("mdir " + disk.mtools(parts[1]) + " ::/");
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("No files"), std::string::npos) << r.output;
        }
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        EXPECT_EQ(fs.fs_type, c.type);
        EXPECT_EQ(fs.n_fats, c.n_fat);
        DWORD nfree = 0;
        FATFS* pfs;
        ASSERT_EQ(f_getfree("1:", &nfree, &pfs), FR_OK);
        // exFAT must match dump.exfat's bitmap count; FAT must find all clusters free except
        // FAT32's root cluster, as in Formats.
        EXPECT_EQ(nfree, exfat ? peer_free : fs.n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0));
        FRESULT res;
        // Stale bytes in the root folder would show as entries; the listing must be empty and end
        // without error.
        EXPECT_TRUE(list_dir("1:/", &res).empty());
        EXPECT_EQ(res, FR_OK);
        f_mount(nullptr, "1:", 0);
    }
}

TEST(FatMkfs, RefusedFormats) {
    TempDir dir;
    BlankDisk disk(dir, 8192);
    std::vector<BYTE> work(512);
    // A blank disk: there is no MBR to find volume 1 in.
    EXPECT_EQ(f_mkfs("1:", nullptr, work.data(), 512), FR_MKFS_ABORTED);  // no partition table
    // One partition only, so volume 1 has no entry.
    const LBA_t plist[] = {4000, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    EXPECT_EQ(f_mkfs("1:", nullptr, work.data(), 512), FR_MKFS_ABORTED);  // no second partition
    // 3000 bytes is not a power of two, and the library rejects it before writing.
    const MKFS_PARM bad_au = {FM_ANY, 0, 0, 0, 3000};
    EXPECT_EQ(f_mkfs("0:", &bad_au, work.data(), 512), FR_INVALID_PARAMETER);
    // A 100-byte work area is smaller than one sector.
    EXPECT_EQ(f_mkfs("0:", nullptr, work.data(), 100), FR_NOT_ENOUGH_CORE);
    // There is no volume 3.
    EXPECT_EQ(f_mkfs("3:", nullptr, work.data(), 512), FR_INVALID_DRIVE);
    // Null work and length 0 make f_mkfs allocate through ff_memalloc, which succeeds while
    // g_fail_alloc is false.
    EXPECT_EQ(f_mkfs("0:", nullptr, nullptr, 0), FR_OK);  // work area from ff_memalloc
    // With the image detached, drive 0 reports not ready.
    fatfs_image_disk_detach(0);
    EXPECT_EQ(f_mkfs("0:", nullptr, work.data(), 512), FR_NOT_READY);
}

// A partition entry that does not fit the drive (as another system or a damaged table may leave
// it) is refused, and nothing is written.
TEST(FatMkfs, PartitionOutsideTheDriveIsRefused) {
    // Two 8192-sector partitions after sector 63: 16447 sectors. Example: "runs past the end" ends
    // at 8255 + 8193 = 16448, one past the drive. "wraps round 32 bits" gives 8255 + 0xFFFFFFF0,
    // which truncated to 32 bits is 8239, inside the drive, so only an overflow-aware check
    // catches it.
    constexpr uint32_t kDrive = 63 + 8192 + 8192;
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t size;
    };
    const Case cases[] = {
        {"runs past the end", 63 + 8192, 8193},
        {"starts at the end", kDrive, 1000},
        {"starts past the end", kDrive + 5000, 1000},
        {"wraps round 32 bits", 63 + 8192, 0xFFFFFFF0u},
        {"starts on the MBR", 0, 8192},
    };
    TempDir dir;
    BlankDisk disk(dir, kDrive);
    std::vector<BYTE> work(512);
    // Both partitions fit; each case then rewrites only partition 2's entry.
    const LBA_t plist[] = {8192, 8192, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is changed behind the library's back through a file descriptor of its own.
        const int fd = open(disk.image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint8_t fields[8];
        // MBR fields are little-endian: start LBA in four bytes, then size in four. Entries are 16
        // bytes from offset 446, and LBA start sits 8 bytes into an entry.
        for (int i = 0; i < 4; i++) {
            fields[i] = static_cast<uint8_t>(c.start >> (8 * i));
            fields[4 + i] = static_cast<uint8_t>(c.size >> (8 * i));
        }
        ASSERT_EQ(pwrite(fd, fields, sizeof(fields), 446 + 16 + 8), 8);  // partition 2's LBA fields
        close(fd);
        // Comparing the whole image shows f_mkfs wrote no sector before refusing.
        const auto before = read_host_file(disk.image);
        EXPECT_EQ(f_mkfs("1:", nullptr, work.data(), 512), FR_MKFS_ABORTED);
        EXPECT_TRUE(read_host_file(disk.image) == before);
    }
    // Partition 1's entry was never touched.
    EXPECT_EQ(f_mkfs("0:", nullptr, work.data(), 512), FR_OK);  // the other partition fits
}

TEST(FatMkfs, NoMemoryForTheNameBufferIsAnError) {
    TempDir dir;
    BlankDisk disk(dir, 63 + 8192 + 8192);
    std::vector<BYTE> work(512);
    const LBA_t plist[] = {8192, 8192, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    ASSERT_EQ(f_mkfs("1:", nullptr, work.data(), 512), FR_OK);
    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    // From here every library allocation fails: long-name buffers for open, opendir and mkdir, and
    // f_mkfs's own work area.
    g_fail_alloc = true;
    FIL f;
    DIR d;
    EXPECT_EQ(f_open(&f, "1:/a.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_opendir(&d, "1:/"), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkdir("1:/x"), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("1:", nullptr, nullptr, 0), FR_NOT_ENOUGH_CORE);
    // Cleared before the final checks, which show the volume works again once memory is available.
    g_fail_alloc = false;
    EXPECT_EQ(f_open(&f, "1:/a.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
}

// Members initialize in declaration order: dir, the disk inside it, then vols registered without
// mounting. They are destroyed in reverse, so volumes are unregistered before the disk is detached
// and the folder removed.
class Labels : public ::testing::Test {
  protected:
    // Volume 0 takes the default format (FAT12 at 8192 sectors, per kFormats' any_4MiB). Volume 1
    // is FAT32 with one-sector clusters, where 69632 sectors leave more than FAT32's minimum of
    // 65525 clusters.
    void SetUp() override {
        const LBA_t plist[] = {8192, 69632, 0};
        std::vector<BYTE> work(512);
        ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
        ASSERT_EQ(f_mkfs("0:", nullptr, work.data(), 512), FR_OK);
        const MKFS_PARM fat32 = {FM_FAT32, 0, 0, 0, 512};
        ASSERT_EQ(f_mkfs("1:", &fat32, work.data(), 512), FR_OK);
        parts = sfdisk_partitions(disk.image);
        ASSERT_EQ(parts.size(), 2u);
    }
    // mlabel -s prints the label. The capture ends at the last non-space, matching mtools' trimmed
    // display. Without a match it expects "no label" and returns "".
    std::string peer_label(int part) {
        auto r = run("mlabel -s " + disk.mtools(parts[part]) + " ::");
        std::smatch m;
        if (std::regex_search(r.output, m, std::regex("Volume label is (.*[^ ]) *\n"))) return m[1];
        EXPECT_NE(r.output.find("no label"), std::string::npos) << r.output;
        return "";
    }
    TempDir dir;
    BlankDisk disk{dir, 63 + 8192 + 69632};
    std::vector<PartitionInfo> parts;
    // Lazy registration: each volume mounts on first access, and the tests re-register after every
    // unmount.
    Volumes vols{false};
};

TEST_F(Labels, RoundTripWithMlabel) {
    struct Case {
        const char* set;
        const char* stored;
    };
    const Case cases[] = {
        {"MORLUND SD", "MORLUND SD"}, {"Morlund SD", "MORLUND SD"},            // stored upper case
        {"trail   ", "TRAIL"},        {"A-B_C!#$%&", "A-B_C!#$%&"}, {"", ""},  // removes the label
    };
    for (int part = 0; part < 2; part++) {
        const std::string vol = std::to_string(part) + ":";
        for (const Case& c : cases) {
            // The label follows the drive prefix with no separator, e.g. "0:trail   ".
            ASSERT_EQ(f_setlabel((vol + c.set).c_str()), FR_OK) << c.set;
            char label[34];
            ASSERT_EQ(f_getlabel(vol.c_str(), label, nullptr), FR_OK);
            EXPECT_STREQ(label, c.stored);
            // Unmounting writes the label to the image before mtools reads it.
            f_mount(nullptr, vol.c_str(), 0);  // flush for the peers
            // Trailing spaces are trimmed to match mlabel. For "", find_last_not_of gives npos,
            // and npos + 1 wraps to 0, so the expected label is "".
            EXPECT_EQ(peer_label(part), std::string(c.stored).substr(
                                            0, std::string(c.stored).find_last_not_of(' ') + 1));
            auto r = disk.fsck(parts[part]);
            EXPECT_EQ(r.status, 0) << c.set << "\n" << r.output;
            // Lazy mount again, so the next f_setlabel mounts from the image as the peers left it.
            ASSERT_EQ(f_mount(&vols.fs[part], vol.c_str(), 0), FR_OK);
        }
        // Set by mlabel, read by the library.
        f_mount(nullptr, vol.c_str(), 0);
        // mlabel writes while the library has the volume unregistered, so no cached copy hides the
        // change.
        ASSERT_EQ(run("mlabel " + disk.mtools(parts[part]) + " ::PEERLABEL").status, 0);
        ASSERT_EQ(f_mount(&vols.fs[part], vol.c_str(), 0), FR_OK);
        char label[34];
        DWORD vsn = 0;
        // vsn is requested to cover that argument but not compared.
        ASSERT_EQ(f_getlabel(vol.c_str(), label, &vsn), FR_OK);
        EXPECT_STREQ(label, "PEERLABEL");
    }
    // A code page character survives the round trip through the library.
    ASSERT_EQ(f_setlabel("1:\xC3\xA9lan"), FR_OK);  // "élan"
    char label[34];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "\xC3\x89LAN");  // "ÉLAN"
}

TEST_F(Labels, RefusedLabelsLeaveTheOldOne) {
    ASSERT_EQ(f_setlabel("1:KEEP ME"), FR_OK);
    const char* refused[] = {
        "1:/Morlund SD",  // the drive prefix with a separator: "/" is no label character
        "1:A.B",          "1:A+B", "1:A,B",  "1:A;B", "1:A=B", "1:A[B", "1:A]B",
        "1:A*B",          "1:A?B", "1:A\"B", "1:A<B", "1:A>B", "1:A|B", "1:A\\B",
        "1:TWELVE CHARS",  // 12 characters
        "1:\xE2\x82\xAC",  // a character outside the code page
        "1:A\x01",
        "1: LEAD",  // a leading space (fsck.fat removes such labels)
    };
    // Each refused label must leave "KEEP ME", as checked below.
    for (const char* l : refused) EXPECT_EQ(f_setlabel(l), FR_INVALID_NAME) << l;
    // "A" is not a volume number, so the prefix fails before the label is looked at.
    EXPECT_EQ(f_setlabel("A:B"), FR_INVALID_DRIVE);
    char label[34];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "KEEP ME");
}

// exFAT labels: up to 11 UTF-16 units kept as given, in the 34-byte UTF-8 buffer, checked
// both ways with exfatlabel.
TEST(ExfatLabels, RoundTripWithExfatlabel) {
    TempDir dir;
    BlankDisk disk(dir, 63 + 8192 + 69632);
    std::vector<BYTE> work(512);
    const LBA_t plist[] = {8192, 69632, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("1:", &exfat, work.data(), 512), FR_OK);
    const auto parts = sfdisk_partitions(disk.image);
    ASSERT_EQ(parts.size(), 2u);
    // Reads the label with exfatlabel on a copy of partition 2. It returns "" when no "label:"
    // line appears.
    auto peer_label = [&] {
        // exfatlabel prints no "label:" line for an empty label.
        auto r = disk.exfat_tool(parts[1], "exfatlabel");
        EXPECT_EQ(r.status, 0) << r.output;
        std::smatch m;
        return std::regex_search(r.output, m, std::regex("label: ([^\n]*)\n")) ? m[1].str()
                                                                               : std::string();
    };
    FATFS fs;
    // Forced mount: a freshly formatted exFAT volume reads back an empty label.
    ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
    char label[34];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    const char* kept[] = {
        "Morlund SD",                        // case kept
        "\xC3\x9Cn\xC3\xAF cod \xC3\xA9la",  // "Ünï cod éla": 11 units
        "A.B+C,D;E=",                        // FAT's forbidden characters are fine
        "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
        "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
        "\xE6\x97\xA5",            // 11 units of 3 bytes: 33 bytes and the terminator
        "\xF0\x9F\x98\x80 smile",  // a surrogate pair and 6 more units
        "",                        // empties the label
    };
    for (const char* l : kept) {
        SCOPED_TRACE(l);
        ASSERT_EQ(f_setlabel((std::string("1:") + l).c_str()), FR_OK);
        ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, l);
        // Unmounting flushes before exfatlabel reads the image, and the remount below picks up the
        // same image for the next case.
        f_mount(nullptr, "1:", 0);
        EXPECT_EQ(peer_label(), l);
        auto r = disk.fsck(parts[1], true);
        EXPECT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
    }
    ASSERT_EQ(f_setlabel("1:Keep Me"), FR_OK);
    const char* refused[] = {
        "1:twelve chars",
        "1:A/B",
        "1:A*B",
        "1:A:B",
        "1:A<B",
        "1:A>B",
        "1:A|B",
        "1:A\\B",
        "1:A\"B",
        "1:A?B",
        "1:A\x01",
        "1:\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",  // six surrogate pairs: 12 units
    };
    // Every refusal leaves "Keep Me" in place.
    for (const char* l : refused) EXPECT_EQ(f_setlabel(l), FR_INVALID_NAME) << l;
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Keep Me");

    // Set by exfatlabel, read by the library; the serial number as exfatlabel -i shows it.
    f_mount(nullptr, "1:", 0);
    // The library is unmounted first. write_back copies the changed partition into the image, so
    // the next mount reads the peer's label.
    auto r = disk.exfat_tool(parts[1], "exfatlabel", "'Peer \xC3\xB1 Lbl'", true);
    ASSERT_EQ(r.status, 0) << r.output;
    r = disk.exfat_tool(parts[1], "exfatlabel -i");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("volume serial : 0x([0-9a-f]+)")))
        << r.output;
    ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("1:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "Peer \xC3\xB1 Lbl");
    // exfatlabel shows the serial in hex; parsed with base 16, it must equal the serial the
    // library read.
    EXPECT_EQ(vsn, std::stoul(m[1], nullptr, 16));
    f_mount(nullptr, "1:", 0);
}

}  // namespace
