// Writing through the library, checked with fsck.fat and read back with mtools; on exFAT
// checked with fsck.exfat and read back through the library after a remount.
#include <clocale>
#include <cwctype>
#include <map>
#include <regex>
#include <set>

#include "fat_test_support.h"
#include "text.h"

using namespace fat_test;

// A fixed clock, so that entries carry a known time stamp: 2024-05-06 07:08:10.
extern "C" DWORD get_fattime(void) {
    return (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | (10u / 2);
}

namespace {

struct Layout {
    const char* name;
    PartitionFormat p2;
    UINT cluster;  // bytes
};

// Parameters show as their name in test listings.
void PrintTo(const Layout& p, std::ostream* os) {
    *os << p.name;
}

const Layout kLayouts[] = {
    {"fat12", {8192, "-F 12 -s 2"}, 1024},
    {"fat16", {65536, "-F 16 -s 4"}, 2048},
    {"fat32", {139264, "-F 32 -s 1"}, 512},
    {"exfat", {139264, "-c 4K", Peers::exfat}, 4096},
    {"exfat_512", {139264, "-c 512", Peers::exfat}, 512},
};

class WritePath : public ::testing::TestWithParam<Layout> {
  protected:
    void SetUp() override { ASSERT_EQ(vols.r1, FR_OK); }

    bool exfat() const { return GetParam().p2.peers == Peers::exfat; }

    // Compares every expected file with what mcopy extracts (on exFAT: what the library reads
    // after a remount), and checks the volume with fsck.
    void check_with_peers() {
        f_mount(nullptr, "1:/", 0);
        auto r = disk.fsck(2);
        EXPECT_EQ(r.status, 0) << r.output;
        if (exfat()) {
            ASSERT_EQ(f_mount(&vols.fs[1], "1:/", 1), FR_OK);
            for (const auto& [name, data] : expected) {
                std::vector<uint8_t> got;
                ASSERT_EQ(read_file("1:/" + name, &got), FR_OK) << name;
                EXPECT_EQ(got, data) << name;
            }
            return;
        }
        for (const auto& [name, data] : expected) {
            const std::string out = dir.file("out.bin");
            r = run("rm -f " + quote(out) + " && mcopy -n " + disk.mtools(2) + " " +
                    quote("::/" + name) + " " + quote(out));
            ASSERT_EQ(r.status, 0) << name << r.output;
            EXPECT_EQ(read_host_file(out), data) << name;
        }
        ASSERT_EQ(f_mount(&vols.fs[1], "1:/", 1), FR_OK);
    }

    TempDir dir;
    TestDisk disk{dir, {{8192, "-F 12 -s 4"}, GetParam().p2}};
    Volumes vols;
    std::map<std::string, std::vector<uint8_t>> expected;
};

TEST_P(WritePath, SizesAroundSectorAndClusterBoundaries) {
    const UINT c = GetParam().cluster;
    const std::set<UINT> sizes = {0, 1, 511, 512, 513, c - 1, c, c + 1, 3 * c + 7, 20000};
    for (UINT size : sizes) {
        const std::string name = "size_" + std::to_string(size) + ".bin";
        expected[name] = pattern(size, size);
        // Written in one call, and (under another name) in pieces of 100 bytes.
        ASSERT_EQ(write_file("1:/" + name, expected[name]), FR_OK) << size;
        FIL f;
        const std::string pieces = "pieces " + std::to_string(size) + ".bin";
        ASSERT_EQ(f_open(&f, ("1:/" + pieces).c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
        for (UINT at = 0; at < size; at += 100) {
            UINT bw;
            const UINT n = std::min<UINT>(100, size - at);
            ASSERT_EQ(f_write(&f, expected[name].data() + at, n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
        }
        ASSERT_EQ(f_close(&f), FR_OK);
        expected[pieces] = expected[name];
    }
    check_with_peers();
    for (const auto& [name, data] : expected) {
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("1:/" + name, &got), FR_OK);
        EXPECT_EQ(got, data) << name;
    }
}

TEST_P(WritePath, AppendSeekExtendTruncateAndRewrite) {
    const UINT c = GetParam().cluster;
    // Append in three opens.
    std::vector<uint8_t> log;
    for (int i = 0; i < 3; i++) {
        const auto part = pattern(c / 2 + 3, 50 + i);
        ASSERT_EQ(write_file("1:/log.txt", part, FA_WRITE | FA_OPEN_APPEND), FR_OK);
        log.insert(log.end(), part.begin(), part.end());
    }
    expected["log.txt"] = log;

    // Seek past the end in write mode: the gap reads as zeros (even where the clusters held
    // other data before), then a write at the new position.
    const auto junk = pattern(4 * c, 77);
    ASSERT_EQ(write_file("1:/junk.bin", junk), FR_OK);
    ASSERT_EQ(f_unlink("1:/junk.bin"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/sparse.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "head", 4, &bw), FR_OK);
    ASSERT_EQ(f_lseek(&f, 3 * c + 100), FR_OK);
    EXPECT_EQ(f_tell(&f), 3u * c + 100);
    EXPECT_EQ(f_size(&f), 3u * c + 100);
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    std::vector<uint8_t> sparse(3 * c + 104, 0);
    std::memcpy(sparse.data(), "head", 4);
    std::memcpy(sparse.data() + 3 * c + 100, "tail", 4);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    std::vector<uint8_t> back(sparse.size());
    UINT br;
    ASSERT_EQ(f_read(&f, back.data(), static_cast<UINT>(back.size()), &br), FR_OK);
    EXPECT_EQ(back, sparse);
    ASSERT_EQ(f_close(&f), FR_OK);
    expected["sparse.bin"] = sparse;

    // Truncate in the middle of a cluster, at a cluster boundary and to zero.
    for (UINT at : {c + 10, c, 0u}) {
        auto data = pattern(3 * c, at);
        const std::string name = "trunc_" + std::to_string(at);
        ASSERT_EQ(write_file("1:/" + name, data), FR_OK);
        ASSERT_EQ(f_open(&f, ("1:/" + name).c_str(), FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        EXPECT_EQ(f_size(&f), at);
        ASSERT_EQ(f_sync(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        data.resize(at);
        expected[name] = data;
    }

    // Overwrite the middle of an existing file without changing its size.
    auto mid = pattern(2 * c + 5, 9);
    ASSERT_EQ(write_file("1:/mid.bin", mid), FR_OK);
    ASSERT_EQ(f_open(&f, "1:/mid.bin", FA_WRITE | FA_OPEN_EXISTING), FR_OK);
    ASSERT_EQ(f_lseek(&f, c - 2), FR_OK);
    ASSERT_EQ(f_write(&f, "XXXX", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::memcpy(mid.data() + c - 2, "XXXX", 4);
    expected["mid.bin"] = mid;

    // Create-always replaces the content.
    ASSERT_EQ(write_file("1:/log.txt", pattern(10, 1)), FR_OK);
    expected["log.txt"] = pattern(10, 1);
    check_with_peers();
}

TEST_P(WritePath, FoldersAndTheirResults) {
    ASSERT_EQ(f_mkdir("1:/a"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/a/Ünïcode folder with a long name"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/A"), FR_EXIST);
    ASSERT_EQ(f_mkdir("1:/missing/x"), FR_NO_PATH);
    ASSERT_EQ(write_file("1:/a/Ünïcode folder with a long name/file.txt", pattern(5, 1)), FR_OK);
    expected["a/Ünïcode folder with a long name/file.txt"] = pattern(5, 1);
    FIL f;
    EXPECT_EQ(f_open(&f, "1:/a/ÜNÏCODE FOLDER WITH A LONG NAME/FILE.TXT", FA_READ), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_open(&f, "1:/a/ünïcode folder with a long name/file.txt", FA_WRITE | FA_CREATE_NEW),
              FR_EXIST);
    EXPECT_EQ(f_open(&f, "1:/a", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "1:/a", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_unlink("1:/a"), FR_DENIED);  // not empty
    EXPECT_EQ(f_unlink("1:/a/nothing"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("1:/"), FR_INVALID_NAME);
    // A character outside the Basic Multilingual Plane takes a surrogate pair in the entry
    // (checked through the library and fsck only: mtools drops such characters).
    const std::string smile = "smile \xF0\x9F\x98\x80.txt";
    ASSERT_EQ(write_file("1:/" + smile, pattern(3, 3)), FR_OK);
    bool listed = false;
    for (const auto& e : list_dir("1:/")) listed |= smile == e.fname;
    EXPECT_TRUE(listed);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("1:/SMILE \xF0\x9F\x98\x80.TXT", &got), FR_OK);
    EXPECT_EQ(got, pattern(3, 3));
    ASSERT_EQ(f_mkdir("1:/empty"), FR_OK);
    ASSERT_EQ(f_unlink("1:/empty"), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("1:/empty", &fi), FR_NO_FILE);
    ASSERT_EQ(f_stat("1:/a", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
    EXPECT_EQ(fi.fdate, (44u << 9) | (5u << 5) | 6u);
    EXPECT_EQ(fi.ftime, (7u << 11) | (8u << 5) | 5u);
    check_with_peers();
    if (exfat()) return;
    auto r = run("mdir -a " + disk.mtools(2) + " ::/a");
    EXPECT_NE(r.output.find("2024-05-06   7:08"), std::string::npos) << r.output;
}

// Whole sectors over clusters that follow each other on the volume go to the drive in one call,
// up to the caller's buffer: a fresh volume gives a 64-cluster file one run, written and read
// in a few calls rather than one per cluster. Starting in the middle of a sector and a cluster
// changes nothing but the first call.
TEST_P(WritePath, ContiguousClustersTakeOneDiskCall) {
    const UINT c = GetParam().cluster;
    const auto data = pattern(64 * c + 300, 64);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/run.bin", FA_WRITE | FA_READ | FA_CREATE_NEW), FR_OK);
    UINT n = 0;
    ASSERT_EQ(f_write(&f, data.data(), 100, &n), FR_OK);  // part of the first sector
    auto before = fatfs_image_disk_counts(0);
    ASSERT_EQ(f_write(&f, data.data() + 100, static_cast<UINT>(data.size() - 100), &n), FR_OK);
    ASSERT_EQ(n, data.size() - 100);
    auto after = fatfs_image_disk_counts(0);
    EXPECT_LE(after.writes - before.writes, 6u);
    EXPECT_GE(after.sectors_written - before.sectors_written, 64u * c / 512 - 1);
    ASSERT_EQ(f_sync(&f), FR_OK);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    std::vector<uint8_t> back(data.size());
    before = fatfs_image_disk_counts(0);
    ASSERT_EQ(f_read(&f, back.data(), static_cast<UINT>(back.size()), &n), FR_OK);
    after = fatfs_image_disk_counts(0);
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(back, data);
    EXPECT_LE(after.reads - before.reads, 6u);
    ASSERT_EQ(f_close(&f), FR_OK);
    expected["run.bin"] = data;
    check_with_peers();
}

// Names of up to 255 UTF-16 units whose UTF-8 form is longer than 255 bytes list and stat as
// created (checked through the library and fsck only: mtools cuts such names itself).
TEST_P(WritePath, LongestNamesListAsCreated) {
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; i++) r += s;
        return r;
    };
    const std::vector<std::string> names = {
        repeat("\xE6\x97\xA5", 255),            // 255 units of 3 bytes: 765 bytes
        repeat("\xC3\xA9", 250) + ".txt",       // 2-byte letters and an extension
        repeat("\xF0\x9F\x98\x80", 127) + "a",  // 127 surrogate pairs and one more unit
        repeat("\xE2\x82\xAC", 100) + repeat("b", 155),
    };
    std::set<std::string> created;
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_EQ(write_file("1:/" + names[i], pattern(i + 1, static_cast<uint32_t>(i))), FR_OK)
            << i;
        created.insert(names[i]);
    }
    std::set<std::string> listed;
    for (const auto& e : list_dir("1:/")) listed.insert(e.fname);
    EXPECT_EQ(listed, created);
    for (size_t i = 0; i < names.size(); i++) {
        FILINFO fi;
        ASSERT_EQ(f_stat(("1:/" + names[i]).c_str(), &fi), FR_OK) << i;
        EXPECT_EQ(fi.fname, names[i]);
        EXPECT_EQ(fi.fsize, i + 1);
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("1:/" + names[i], &got), FR_OK) << i;
        EXPECT_EQ(got, pattern(i + 1, static_cast<uint32_t>(i)));
    }
    check_with_peers();
}

// A folder grown over many clusters by 2,000 long names: short names stay unique (as mtools
// lists them) and fsck finds nothing wrong.
TEST_P(WritePath, TwoThousandLongNamesInOneFolder) {
    ASSERT_EQ(f_mkdir("1:/many"), FR_OK);
    for (int i = 0; i < 2000; i++) {
        const std::string name = "a rather long file name number " + std::to_string(i) + ".text";
        ASSERT_EQ(write_file("1:/many/" + name, pattern(i % 3, i)), FR_OK) << i;
    }
    FRESULT res;
    auto entries = list_dir("1:/many", &res);
    ASSERT_EQ(res, FR_OK);
    ASSERT_EQ(entries.size(), 2000u);
    std::set<std::string> shorts, longs;
    for (const auto& e : entries) {
        shorts.insert(e.altname);
        longs.insert(e.fname);
    }
    EXPECT_EQ(shorts.size(), exfat() ? 1u : 2000u);  // exFAT has no short names
    EXPECT_EQ(longs.size(), 2000u);
    expected["many/a rather long file name number 1999.text"] = pattern(1999 % 3, 1999);
    check_with_peers();
    if (exfat()) return;
    auto r = run("mdir -a " + disk.mtools(2) + " ::/many | grep -c ' TEX '");
    EXPECT_EQ(std::stoi(r.output), 2000) << r.output;
    r = run("mdir -a " + disk.mtools(2) +
            " ::/many | awk '/ TEX /{print $1}' | sort | uniq -d | wc -l");
    EXPECT_EQ(std::stoi(r.output), 0) << r.output;
}

// Entries removed while a folder is being read: the rest are still returned once each.
TEST_P(WritePath, UnlinkWhileReadingTheFolder) {
    ASSERT_EQ(f_mkdir("1:/d"), FR_OK);
    std::set<std::string> names;
    for (int i = 0; i < 60; i++) {
        const std::string name = "entry with long name " + std::to_string(i);
        ASSERT_EQ(write_file("1:/d/" + name, pattern(100, i)), FR_OK);
        names.insert(name);
    }
    DIR d;
    ASSERT_EQ(f_opendir(&d, "1:/d"), FR_OK);
    std::set<std::string> seen, removed;
    for (;;) {
        FILINFO fi;
        ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
        if (fi.fname[0] == 0) break;
        EXPECT_TRUE(seen.insert(fi.fname).second) << fi.fname;
        EXPECT_FALSE(removed.count(fi.fname)) << fi.fname;
        // Remove the entry just read and, every third time, one not read yet.
        ASSERT_EQ(f_unlink(("1:/d/" + std::string(fi.fname)).c_str()), FR_OK);
        removed.insert(fi.fname);
        if (seen.size() % 3 == 0) {
            for (const auto& n : names) {
                if (!seen.count(n) && !removed.count(n)) {
                    ASSERT_EQ(f_unlink(("1:/d/" + n).c_str()), FR_OK);
                    removed.insert(n);
                    break;
                }
            }
        }
    }
    EXPECT_EQ(f_unlink("1:/d"), FR_LOCKED);  // still open
    ASSERT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(removed, names);
    EXPECT_EQ(list_dir("1:/d").size(), 0u);
    ASSERT_EQ(f_unlink("1:/d"), FR_OK);
    check_with_peers();
}

// Renames of files and folders, within a folder and between folders: contents, sizes and the
// trees under moved folders stay; on FAT a moved folder's ".." follows it (fsck.fat checks
// every ".." entry). What is refused leaves everything as it was.
TEST_P(WritePath, RenameFilesAndFolders) {
    const UINT c = GetParam().cluster;
    ASSERT_EQ(write_file("1:/a.txt", pattern(3 * c + 5, 1)), FR_OK);
    ASSERT_EQ(write_file("1:/empty.txt", {}), FR_OK);
    ASSERT_EQ(f_mkdir("1:/tree"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/tree/sub"), FR_OK);
    ASSERT_EQ(write_file("1:/tree/sub/deep.bin", pattern(c + 1, 2)), FR_OK);
    ASSERT_EQ(f_mkdir("1:/other"), FR_OK);

    EXPECT_EQ(f_rename("1:/a.txt", "1:/A file with a rather long name.TXT"), FR_OK);
    EXPECT_EQ(f_rename("1:/empty.txt", "1:/other/still empty"), FR_OK);
    // A folder into another one, then a folder inside it back to the root.
    EXPECT_EQ(f_rename("1:/tree", "1:/other/Moved tree"), FR_OK);
    EXPECT_EQ(f_rename("1:/other/moved tree/SUB", "1:/sub at the root"), FR_OK);
    // Only the letter case changes; a drive prefix in the new path is ignored.
    EXPECT_EQ(f_rename("1:/sub at the root", "1:/Sub At The Root"), FR_OK);
    EXPECT_EQ(f_rename("1:/other/still empty", "0:/other/Still Empty.txt"), FR_OK);

    FILINFO fi;
    EXPECT_EQ(f_stat("1:/a.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("1:/tree", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("1:/other/moved tree/sub", &fi), FR_NO_FILE);
    ASSERT_EQ(f_stat("1:/sub at the root", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
    ASSERT_EQ(f_stat("1:/a file with a rather long name.txt", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 3 * c + 5);
    EXPECT_EQ(fi.fdate, (44u << 9) | (5u << 5) | 6u);
    std::set<std::string> root;
    for (const auto& e : list_dir("1:/")) root.insert(e.fname);
    EXPECT_EQ(root, (std::set<std::string>{"A file with a rather long name.TXT", "Sub At The Root",
                                           "other"}));

    // Refused: a taken name (also a folder's), a missing object or folder, a folder into itself
    // or its subtree, a volume root, open objects.
    ASSERT_EQ(write_file("1:/taken.txt", pattern(7, 3)), FR_OK);
    EXPECT_EQ(f_rename("1:/taken.txt", "1:/A FILE WITH A RATHER LONG NAME.TXT"), FR_EXIST);
    EXPECT_EQ(f_rename("1:/taken.txt", "1:/other"), FR_EXIST);
    EXPECT_EQ(f_rename("1:/missing.txt", "1:/x.txt"), FR_NO_FILE);
    EXPECT_EQ(f_rename("1:/taken.txt", "1:/missing/x.txt"), FR_NO_PATH);
    EXPECT_EQ(f_rename("1:/other", "1:/other/inside"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename("1:/other", "1:/OTHER/moved tree/inside"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename("1:/", "1:/root"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename("1:/taken.txt", "1:/"), FR_INVALID_NAME);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/taken.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_rename("1:/taken.txt", "1:/x.txt"), FR_LOCKED);
    ASSERT_EQ(f_close(&f), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, "1:/other"), FR_OK);
    EXPECT_EQ(f_rename("1:/other", "1:/x"), FR_LOCKED);
    ASSERT_EQ(f_closedir(&d), FR_OK);

    expected["A file with a rather long name.TXT"] = pattern(3 * c + 5, 1);
    expected["other/Still Empty.txt"] = {};
    expected["Sub At The Root/deep.bin"] = pattern(c + 1, 2);
    expected["taken.txt"] = pattern(7, 3);
    EXPECT_EQ(list_dir("1:/other/moved tree").size(), 0u);
    check_with_peers();
}

// Many renames among long names of one folder: each new short name is unique (fsck.fat finds no
// duplicates), and renamed entries free their old slots.
TEST_P(WritePath, RenamesAmongLongNamesOfOneFolder) {
    ASSERT_EQ(f_mkdir("1:/names"), FR_OK);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(
            write_file("1:/names/settings file " + std::to_string(i) + ".json", pattern(10, i)),
            FR_OK);
    }
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 40; i++) {
            const std::string from = "1:/names/settings file " + std::to_string(i) +
                                     (round ? ".json.tmp" + std::to_string(round - 1) : ".json");
            const std::string to =
                "1:/names/settings file " + std::to_string(i) + ".json.tmp" + std::to_string(round);
            ASSERT_EQ(f_rename(from.c_str(), to.c_str()), FR_OK) << from;
        }
    }
    FRESULT res;
    const auto entries = list_dir("1:/names", &res);
    ASSERT_EQ(res, FR_OK);
    EXPECT_EQ(entries.size(), 40u);
    for (int i = 0; i < 40; i++) {
        expected["names/settings file " + std::to_string(i) + ".json.tmp2"] = pattern(10, i);
    }
    check_with_peers();
}

// A full volume: f_write returns FR_OK with a short count, and the volume stays consistent.
TEST_P(WritePath, FullVolumeGivesAShortCount) {
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    const uint64_t space = uint64_t{nfree} * fs->csize * 512;
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const auto chunk = pattern(1 << 20, 5);
    uint64_t total = 0;
    UINT bw = 0;
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    EXPECT_EQ(total, space);
    ASSERT_EQ(f_write(&f, chunk.data(), 1, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new folder needs a cluster: refused; seek-extend clips at the end of the space.
    EXPECT_EQ(f_mkdir("1:/nospace"), FR_DENIED);
    ASSERT_EQ(f_unlink("1:/fill.bin"), FR_OK);
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    EXPECT_EQ(uint64_t{nfree} * fs->csize * 512, space);
    ASSERT_EQ(f_open(&f, "1:/big.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_lseek(&f, space + 12345), FR_OK);
    EXPECT_EQ(f_tell(&f), space);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_unlink("1:/big.bin"), FR_OK);
    check_with_peers();
}

// The object lock: writers are exclusive, an open object cannot be removed, and the lock
// covers every spelling of a name.
TEST_P(WritePath, ObjectLock) {
    ASSERT_EQ(write_file("1:/Locked.txt", pattern(10, 1)), FR_OK);
    FIL w, r1, r2, x;
    ASSERT_EQ(f_open(&w, "1:/Locked.txt", FA_WRITE), FR_OK);
    EXPECT_EQ(f_open(&x, "1:/LOCKED.TXT", FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_open(&x, "1://locked.txt", FA_READ), FR_LOCKED);
    EXPECT_EQ(f_open(&x, "1:/locked.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_LOCKED);
    EXPECT_EQ(f_unlink("1:/locked.txt"), FR_LOCKED);
    ASSERT_EQ(f_close(&w), FR_OK);
    ASSERT_EQ(f_open(&r1, "1:/locked.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&r2, "1:/LOCKED.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_open(&x, "1:/locked.txt", FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_unlink("1:/locked.txt"), FR_LOCKED);
    ASSERT_EQ(f_close(&r1), FR_OK);
    EXPECT_EQ(f_unlink("1:/locked.txt"), FR_LOCKED);
    ASSERT_EQ(f_close(&r2), FR_OK);
    ASSERT_EQ(f_unlink("1:/locked.txt"), FR_OK);

    // Unmounting drops the locks of handles left open.
    ASSERT_EQ(write_file("1:/kept.txt", pattern(10, 1)), FR_OK);
    ASSERT_EQ(f_open(&w, "1:/kept.txt", FA_WRITE), FR_OK);
    f_mount(nullptr, "1:/", 0);
    ASSERT_EQ(f_mount(&vols.fs[1], "1:/", 1), FR_OK);
    EXPECT_EQ(f_close(&w), FR_INVALID_OBJECT);
    ASSERT_EQ(f_open(&x, "1:/kept.txt", FA_WRITE), FR_OK);
    ASSERT_EQ(f_close(&x), FR_OK);
    expected["kept.txt"] = pattern(10, 1);
    check_with_peers();
}

INSTANTIATE_TEST_SUITE_P(Layouts, WritePath, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// An exFAT file grows past 4 GiB on a sparse image: a seek in write mode extends it by
// allocating clusters without writing them (past the valid data length, they read as zeros),
// sizes and positions are 64-bit through the seek, the entry set, reads past the 4 GiB mark after
// a remount and fsck.exfat; a write in the extended part fills the gap up to it with zeros.
TEST(ExfatWrite, FilePastFourGibibytes) {
    constexpr uint64_t k4GiB = 1ull << 32;
    constexpr UINT kHead = 3 << 20;
    constexpr uint64_t kSize = k4GiB + 5000;
    constexpr uint64_t kMiddle = 2 * kHead + 77;  // a write there fills [kHead, kMiddle)
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, {10u << 21, "-c 1M", Peers::exfat}});  // 10 GiB
    const auto head = pattern(kHead, 4);
    auto expected_at = [&](uint64_t pos) -> uint8_t {
        if (pos < kHead) return head[pos];
        if (pos >= kMiddle && pos < kMiddle + 4) return static_cast<uint8_t>("mid!"[pos - kMiddle]);
        return 0;
    };
    auto check_reads = [&](FIL* f) {
        for (uint64_t at : {uint64_t{0}, uint64_t{kHead} - 100, kMiddle - 10, uint64_t{3} << 30,
                            k4GiB - 3000, kSize - 20}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(f_lseek(f, at), FR_OK);
            std::vector<uint8_t> got(8000, 0xEE);
            UINT br = 0;
            ASSERT_EQ(f_read(f, got.data(), static_cast<UINT>(got.size()), &br), FR_OK);
            ASSERT_EQ(br, std::min<uint64_t>(got.size(), kSize - at));
            for (UINT i = 0; i < br; i++) ASSERT_EQ(got[i], expected_at(at + i)) << at + i;
        }
        EXPECT_TRUE(f_eof(f));
    };
    DWORD free_before = 0, free_after = 0;
    FATFS* pfs;
    {
        Volumes v;
        ASSERT_EQ(v.r1, FR_OK);
        ASSERT_EQ(f_getfree("1:", &free_before, &pfs), FR_OK);
        FIL f;
        ASSERT_EQ(f_open(&f, "1:/big.bin", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
        UINT bw = 0;
        ASSERT_EQ(f_write(&f, head.data(), kHead, &bw), FR_OK);
        const auto writes = fatfs_image_disk_counts(0).sectors_written;
        ASSERT_EQ(f_lseek(&f, kSize), FR_OK);
        EXPECT_EQ(f_tell(&f), kSize);
        EXPECT_EQ(f_size(&f), kSize);
        EXPECT_LT(fatfs_image_disk_counts(0).sectors_written - writes, 100u);  // the bitmap only
        ASSERT_EQ(f_lseek(&f, kMiddle), FR_OK);
        ASSERT_EQ(f_write(&f, "mid!", 4, &bw), FR_OK);
        check_reads(&f);
        ASSERT_EQ(f_close(&f), FR_OK);
        ASSERT_EQ(f_getfree("1:", &free_after, &pfs), FR_OK);
        EXPECT_EQ(free_before - free_after, (kSize + (1 << 20) - 1) >> 20);
    }
    auto r = disk.fsck(2);
    EXPECT_EQ(r.status, 0) << r.output;
    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("1:/big.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, kSize);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/big.bin", FA_READ), FR_OK);
    check_reads(&f);
    EXPECT_EQ(f_close(&f), FR_OK);
}

// An exFAT file's clusters follow each other with no FAT chain while it grows in place; once the
// cluster after its end is taken it gets a FAT chain, and so does a folder. fsck.exfat finds both
// whole, and the library reads them back after a remount.
TEST(ExfatWrite, FilesAndFoldersGetAFatChainWhenTheyCannotGrowInPlace) {
    constexpr BYTE kNoFatChain = 0x02;  // FFOBJID.stat
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, {139264, "-c 4K", Peers::exfat}});
    auto a = pattern(3 * 4096 + 10, 1);
    const auto b = pattern(100, 2), c = pattern(10000, 3);
    {
        Volumes v;
        ASSERT_EQ(v.r1, FR_OK);
        ASSERT_EQ(f_mkdir("1:/d"), FR_OK);
        ASSERT_EQ(write_file("1:/a.bin", a), FR_OK);
        ASSERT_EQ(write_file("1:/b.bin", b), FR_OK);
        FIL f;
        ASSERT_EQ(f_open(&f, "1:/a.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
        EXPECT_EQ(f.obj.stat & kNoFatChain, kNoFatChain);
        const auto more = pattern(5000, 4);
        UINT bw = 0;
        ASSERT_EQ(f_write(&f, more.data(), static_cast<UINT>(more.size()), &bw), FR_OK);
        EXPECT_EQ(f.obj.stat & kNoFatChain, 0);
        ASSERT_EQ(f_close(&f), FR_OK);
        a.insert(a.end(), more.begin(), more.end());
        ASSERT_EQ(write_file("1:/c.bin", c), FR_OK);
        // 100 sets of 3 entries: the folder grows over clusters taken by the files between.
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(write_file("1:/d/f" + std::to_string(i), pattern(10, i)), FR_OK);
    }
    auto r = disk.fsck(2);
    EXPECT_EQ(r.status, 0) << r.output;
    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    const std::pair<const char*, BYTE> stats[] = {{"1:/a.bin", 0}, {"1:/c.bin", kNoFatChain}};
    for (const auto& [path, stat] : stats) {
        FIL f;
        ASSERT_EQ(f_open(&f, path, FA_READ), FR_OK);
        EXPECT_EQ(f.obj.stat & kNoFatChain, stat) << path;
        EXPECT_EQ(f_close(&f), FR_OK);
    }
    DIR d;
    ASSERT_EQ(f_opendir(&d, "1:/d"), FR_OK);
    EXPECT_EQ(d.obj.stat & kNoFatChain, 0);
    EXPECT_EQ(d.obj.objsize, 300u * 32 / 4096 * 4096 + 4096);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("1:/a.bin", &got), FR_OK);
    EXPECT_EQ(got, a);
    ASSERT_EQ(read_file("1:/c.bin", &got), FR_OK);
    EXPECT_EQ(got, c);
    EXPECT_EQ(list_dir("1:/d").size(), 100u);
    ASSERT_EQ(read_file("1:/d/f99", &got), FR_OK);
    EXPECT_EQ(got, pattern(10, 99));
}

// Names fold as the volume's up-case table folds them, in the name hashes of entry sets (which
// fsck.exfat checks against the volume's own table), on lookup and on create. mkfs.exfat's table
// leaves letters unfolded that the library's case folding maps (the micro sign to capital mu,
// Georgian Mkhedruli to Mtavruli, cased in newer Unicode versions): on its volume "µ.txt" and
// "Μ.txt" are two files, each opened by its own name, and "ᲐᲑᲒ.TXT" does not name
// "აბგ.txt"; on a volume the library made they are one name.
TEST(ExfatNames, NamesFoldByTheVolumesUpCaseTable) {
    const std::string micro = "1:/\xC2\xB5.txt";                                 // "µ.txt", U+00B5
    const std::string mu = "1:/\xCE\x9C.txt";                                    // "Μ.txt", U+039C
    const std::string georgian = "1:/\xE1\x83\x90\xE1\x83\x91\xE1\x83\x92.txt";  // "აბგ"
    const std::string mtavruli = "1:/\xE1\xB2\x90\xE1\xB2\x91\xE1\xB2\x92.TXT";  // "ᲐᲑᲒ"
    const char* names[] = {"\xC7\x85 \xC7\xB2 title case.txt", "plain ASCII name.txt"};
    struct Case {
        const char* name;
        bool peer_made;  // formatted by mkfs.exfat, else by f_mkfs
    };
    for (const Case c : {Case{"mkfs.exfat", true}, Case{"f_mkfs", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestDisk disk(dir, {{8192, "-F 12"}, {65536, c.peer_made ? "-c 4K" : "", Peers::exfat}});
        {
            Volumes v(false);
            if (!c.peer_made) {
                const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
                ASSERT_EQ(f_mkfs("1:", &exfat, nullptr, 0), FR_OK);
            }
            for (const char* n : names) {
                ASSERT_EQ(write_file(std::string("1:/") + n, pattern(10, 1)), FR_OK) << n;
            }
            ASSERT_EQ(write_file(georgian, pattern(10, 2)), FR_OK);
            ASSERT_EQ(write_file(micro, pattern(10, 3)), FR_OK);
            // A second file where the table keeps the names apart, else the same one rewritten.
            ASSERT_EQ(write_file(mu, pattern(10, 4)), FR_OK);
            std::vector<uint8_t> got;
            ASSERT_EQ(read_file(micro, &got), FR_OK);
            EXPECT_EQ(got, pattern(10, c.peer_made ? 3 : 4));
            ASSERT_EQ(read_file(mu, &got), FR_OK);
            EXPECT_EQ(got, pattern(10, 4));
            EXPECT_EQ(f_stat(mtavruli.c_str(), nullptr), c.peer_made ? FR_NO_FILE : FR_OK);
        }
        auto r = disk.fsck(2);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        const std::string files = c.peer_made ? "files 5" : "files 4";
        EXPECT_NE(r.output.find(files), std::string::npos) << r.output;
    }
}

// The lock table holds FF_FS_LOCK open objects; one more is refused, and a slot freed by a
// close is used again.
TEST(FatWrite, LockTableFull) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12 -s 4"}, {65536, "-F 16"}});
    Volumes v;
    std::vector<FIL> files(FF_FS_LOCK);
    for (UINT i = 0; i < FF_FS_LOCK; i++) {
        ASSERT_EQ(f_open(&files[i], ("1:/f" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_NEW),
                  FR_OK)
            << i;
    }
    FIL extra;
    DIR d;
    ASSERT_EQ(write_file("0:/other", pattern(1, 1)), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_open(&extra, "1:/f0", FA_READ), FR_LOCKED);
    EXPECT_EQ(f_open(&extra, "1:/more", FA_WRITE | FA_CREATE_NEW), FR_TOO_MANY_OPEN_FILES);
    ASSERT_EQ(f_mkdir("1:/sub"), FR_OK);
    EXPECT_EQ(f_opendir(&d, "1:/sub"), FR_TOO_MANY_OPEN_FILES);
    FILINFO fi;
    EXPECT_EQ(f_stat("1:/more", &fi), FR_NO_FILE);  // nothing was created
    ASSERT_EQ(f_close(&files[0]), FR_OK);
    ASSERT_EQ(f_open(&extra, "1:/more", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&extra), FR_OK);
    for (UINT i = 1; i < FF_FS_LOCK; i++) ASSERT_EQ(f_close(&files[i]), FR_OK);
    f_mount(nullptr, "1:/", 0);
    EXPECT_EQ(disk.fsck(2).status, 0);
}

// Handles opened before a format or a repartition are refused afterwards, never followed.
TEST(FatWrite, HandlesFromBeforeFormatOrRepartitionAreRefused) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12 -s 4"}, {65536, "-F 16"}});
    Volumes v;
    ASSERT_EQ(write_file("1:/f.txt", pattern(100, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/g.txt", pattern(100, 2)), FR_OK);
    FIL f, g;
    DIR d;
    ASSERT_EQ(f_open(&f, "1:/f.txt", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_open(&g, "0:/g.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&d, "1:/"), FR_OK);
    std::vector<BYTE> work(512);
    ASSERT_EQ(f_mkfs("1:", nullptr, work.data(), 512), FR_OK);
    UINT n;
    char buf[8];
    FILINFO fi;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    EXPECT_EQ(f_read(&g, buf, 8, &n), FR_OK);  // the other volume is untouched
    EXPECT_EQ(f_stat("1:/f.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(disk.fsck(2).status, 0);

    const LBA_t plist[] = {8192, 100, 0};
    ASSERT_EQ(f_fdisk(0, plist, work.data()), FR_OK);
    EXPECT_EQ(f_read(&g, buf, 8, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&g), FR_INVALID_OBJECT);
}

// Lookup folds case as the C library's simple upper-case mapping does, for every unit of the
// Basic Multilingual Plane (the up-case table is generated from it at build time), and so does
// the walk over the plane that the exFAT up-case table is made from.
TEST(FatNames, UpCaseFoldingIsTheCLibrarys) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    int wrong = 0;
    fat::UpperCaseWalk walk;
    for (DWORD c = 0; c <= 0xFFFF; c++) {
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        const wint_t upper = surrogate ? c : towupper(c);
        const WCHAR want = upper > 0xFFFF ? static_cast<WCHAR>(c) : static_cast<WCHAR>(upper);
        const WCHAR got = fat::upper_case(static_cast<WCHAR>(c));
        if (got != want && ++wrong <= 10) {
            ADD_FAILURE() << std::hex << "U+" << c << " folds to U+" << got << ", not U+" << want;
        }
        const WCHAR walked = walk.next();
        if (walked != want && ++wrong <= 10) {
            ADD_FAILURE() << std::hex << "U+" << c << " walks to U+" << walked << ", not U+"
                          << want;
        }
    }
    EXPECT_EQ(wrong, 0);
    setlocale(LC_CTYPE, "C");
}

// Names that differ only in the case of letters beyond Latin-1 (Latin Extended-B, Greek with
// tonos, Armenian, Glagolitic, Georgian, ...) are one name: created by the library or by mcopy
// in one case, they are found in the other, and a second one is refused.
TEST(FatNames, LettersOfEveryScriptFoldTogether) {
    struct Pair {
        const char* lower;
        const char* upper;
        bool peer;  // mcopy keeps this name as it is (it folds some others to ASCII)
    };
    const Pair pairs[] = {
        {"\xC6\x80", "\xC9\x83", false},         // Latin Extended-B: b with stroke
        {"\xC7\x86", "\xC7\x84", false},         // dz with caron
        {"\xC9\x93", "\xC6\x81", false},         // b with hook
        {"\xCE\xAC", "\xCE\x86", true},          // Greek alpha with tonos
        {"\xCF\x8E", "\xCE\x8F", true},          // omega with tonos
        {"\xD1\xA3", "\xD1\xA2", true},          // Cyrillic yat
        {"\xD5\xA1", "\xD4\xB1", true},          // Armenian ayb
        {"\xE2\xB0\xB0", "\xE2\xB0\x80", true},  // Glagolitic az
        {"\xE2\xB4\x80", "\xE1\x82\xA0", true},  // Georgian an (nuskhuri and asomtavruli)
        {"\xEA\x99\x81", "\xEA\x99\x80", true},  // Cyrillic zemlya
        {"\xE1\xBF\xB3", "\xE1\xBF\xBC", true},  // omega with ypogegrammeni
    };
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, {65536, "-F 16"}});
    for (const Pair& p : pairs) {
        if (!p.peer) continue;
        const std::string host = dir.file("peer");
        write_host_file(host, pattern(7, 7));
        auto r = run("mcopy " + disk.mtools(2) + " " + quote(host) + " " +
                     quote(std::string("::/peer ") + p.lower + ".txt"));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.upper);
        const std::string lower = std::string("1:/") + p.lower + " name.txt";
        const std::string upper = std::string("1:/") + p.upper + " NAME.TXT";
        ASSERT_EQ(write_file(lower, pattern(3, 3)), FR_OK);
        FIL f;
        EXPECT_EQ(f_open(&f, upper.c_str(), FA_WRITE | FA_CREATE_NEW), FR_EXIST);
        std::vector<uint8_t> got;
        EXPECT_EQ(read_file(upper, &got), FR_OK);
        if (p.peer) {
            EXPECT_EQ(f_stat((std::string("1:/PEER ") + p.upper + ".TXT").c_str(), nullptr), FR_OK);
        }
    }
    size_t peers = 0;
    for (const Pair& p : pairs) peers += p.peer;
    EXPECT_EQ(list_dir("1:/").size(), std::size(pairs) + peers);
    f_mount(nullptr, "1:/", 0);
    EXPECT_EQ(disk.fsck(2).status, 0);
}

}  // namespace

// A shutdown syncs the files still open for writing and settles their volume (f_settle): the
// card is clean while they stay open, and the next change through one of them marks the volume
// in use again, so a cut after a resumed shutdown is still repaired.
TEST(FatWrite, SettleWithWritersOpenIsCleanUntilTheNextChange) {
    struct Change {
        const char* name;
        FRESULT (*apply)(FIL* f);
    };
    const Change kChanges[] = {
        {"write",
         [](FIL* f) {
             UINT n;
             return f_write(f, "more", 4, &n);
         }},
        {"truncate",
         [](FIL* f) {
             const FRESULT r = f_lseek(f, 10);
             return r != FR_OK ? r : f_truncate(f);
         }},
        {"extending seek", [](FIL* f) { return f_lseek(f, 5000); }},
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        TestDisk disk(dir, {{8192, "-F 12 -s 4"}, {65536, "-F 16"}});
        Volumes v;
        FIL f;
        ASSERT_EQ(f_open(&f, "1:/open.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        const std::vector<uint8_t> data = pattern(1000, 1);
        UINT n;
        ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_OK);
        ASSERT_EQ(f_sync(&f), FR_OK);
        EXPECT_NE(disk.fsck(2).status, 0) << "marked while open for writing";
        ASSERT_EQ(f_settle("1:"), FR_OK);
        const auto settled = disk.fsck(2);
        EXPECT_EQ(settled.status, 0) << settled.output;
        ASSERT_EQ(change.apply(&f), FR_OK);
        ASSERT_EQ(f_sync(&f), FR_OK);
        const auto changed = disk.fsck(2);
        EXPECT_NE(changed.status, 0) << "marked again by the change";
        EXPECT_EQ(fsck_findings_besides_in_use_mark(changed.output), "") << changed.output;
        ASSERT_EQ(f_close(&f), FR_OK);
        const auto closed = disk.fsck(2);
        EXPECT_EQ(closed.status, 0) << closed.output;
    }
}
