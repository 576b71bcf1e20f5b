// Reading volumes made by the real tools: mkfs.fat on sfdisk partitions, filled with mcopy; and
// mkfs.exfat volumes, filled by the library (no peer writes exFAT files without mounting), checked
// with fsck.exfat and dump.exfat and read back after a remount.

#include <map>
#include <regex>
#include <set>

#include "fat_test_support.h"

using namespace fat_test;

namespace {

struct Layout {
    const char* name;
    PartitionFormat p1;
    PartitionFormat p2;
};

// Parameters show as their name in test listings.
void PrintTo(const Layout& p, std::ostream* os) {
    *os << p.name;
}

const Layout kLayouts[] = {
    {"fat12_fat16", {16384, "-F 12 -n BACKUP"}, {131072, "-F 16 -n MAIN"}},
    {"fat32_fat12", {81920, "-F 32 -s 1 -n BIG32"}, {8192, "-F 12 -s 4"}},
    {"fat16_fat32", {65536, "-F 16 -s 1 -n SMALLCLU"}, {139264, "-F 32 -s 1 -n MAIN32"}},
};

// The host tree copied onto each volume: long and non-ASCII names, a 255-character name, deep
// folders, hidden files, empty files and fragmented files.
std::map<std::string, std::vector<uint8_t>> build_tree(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    auto add = [&](const std::string& rel, size_t size, uint32_t seed) {
        files[rel] = pattern(size, seed);
        const std::string full = root + "/" + rel;
        run("mkdir -p " + quote(full.substr(0, full.rfind('/'))));
        write_host_file(full, files[rel]);
    };
    add("hello.txt", 12, 1);
    add("README", 0, 2);
    add("Mixed Case Name.Data", 513, 3);
    add("Größe ünicode ñandú.txt", 4096, 4);
    add("日本語のファイル名.bin", 777, 5);
    add("Ελληνικά και кириллица.md", 1000, 6);
    add(std::string(255 - 4, 'L') + ".txt", 100, 7);
    add("many.dots.in.this.name.tar.gz", 2049, 8);
    std::string deep = "d1";
    for (int i = 2; i <= 12; i++) deep += "/level " + std::to_string(i);
    add(deep + "/bottom file.txt", 5000, 9);
    add("folder/.hidden", 33, 10);
    add("folder/sub/x", 1, 11);
    return files;
}

class ForeignImages : public ::testing::TestWithParam<Layout> {};

std::vector<std::string> label_of(const TestDisk& disk, int part) {
    auto r = run("mlabel -s " + disk.mtools(part) + " ::");
    return {r.output};
}

// Walks a folder through the library, collecting files with their full paths.
void walk(const std::string& vol, const std::string& rel, std::map<std::string, FILINFO>* out,
          int* dirs) {
    FRESULT res;
    auto entries = list_dir(vol + rel, &res);
    ASSERT_EQ(res, FR_OK) << rel;
    for (const auto& e : entries) {
        const std::string name = e.fname;
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        const std::string path = rel + "/" + name;
        (*out)[path.substr(1)] = e;
        if (e.fattrib & AM_DIR) {
            ++*dirs;
            walk(vol, path, out, dirs);
        }
    }
}

TEST_P(ForeignImages, EveryFileReadsBackIdenticalAndMetadataMatchesThePeers) {
    TempDir dir;
    const Layout& lay = GetParam();
    TestDisk disk(dir, {lay.p1, lay.p2});
    const std::string src = dir.file("src");
    auto tree = build_tree(src);
    for (int part = 1; part <= 2; part++) {
        auto r = run("mcopy -s -Q " + disk.mtools(part) + " " + quote(src) + "/* ::/");
        ASSERT_EQ(r.status, 0) << r.output;
        r = run("mattrib +h " + disk.mtools(part) + " ::/folder/.hidden");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    Volumes v;
    ASSERT_EQ(v.r0, FR_OK);
    ASSERT_EQ(v.r1, FR_OK);
    for (int part = 1; part <= 2; part++) {
        SCOPED_TRACE(part);
        const std::string vol = std::to_string(part - 1) + ":";
        std::map<std::string, FILINFO> seen;
        int dirs = 0;
        walk(vol, "", &seen, &dirs);
        size_t files = 0;
        for (const auto& [rel, data] : tree) {
            auto it = seen.find(rel);
            ASSERT_NE(it, seen.end()) << rel;
            EXPECT_EQ(it->second.fsize, data.size()) << rel;
            EXPECT_FALSE(it->second.fattrib & AM_DIR) << rel;
            std::vector<uint8_t> got;
            ASSERT_EQ(read_file(vol + "/" + rel, &got), FR_OK) << rel;
            EXPECT_EQ(got, data) << rel;
            FILINFO fi;
            ASSERT_EQ(f_stat((vol + "/" + rel).c_str(), &fi), FR_OK) << rel;
            EXPECT_EQ(fi.fsize, data.size());
            files++;
        }
        EXPECT_EQ(seen.size(), files + dirs);
        // The same entries as mdir lists them (folders with a trailing "/").
        std::set<std::string> ours, listed;
        for (const auto& [rel, fi] : seen) ours.insert(rel + ((fi.fattrib & AM_DIR) ? "/" : ""));
        auto listing = run("mdir -/ -b -a " + disk.mtools(part) + " ::/");
        ASSERT_EQ(listing.status, 0) << listing.output;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("::/", 0) == 0) listed.insert(line.substr(3));
        }
        EXPECT_EQ(ours, listed);
        EXPECT_TRUE(seen.at("folder/.hidden").fattrib & AM_HID);
        FILINFO fi;
        ASSERT_EQ(f_stat((vol + "/d1/level 2").c_str(), &fi), FR_OK);
        EXPECT_TRUE(fi.fattrib & AM_DIR);

        // Free space as fsck.fat counts it ("N files, used/total clusters").
        auto r = disk.fsck(part, "-n -v");
        ASSERT_EQ(r.status, 0) << r.output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"((\d+)/(\d+) clusters)")))
            << r.output;
        const DWORD used = std::stoul(m[1]), total = std::stoul(m[2]);
        DWORD nfree = 0;
        FATFS* fs = nullptr;
        ASSERT_EQ(f_getfree(vol.c_str(), &nfree, &fs), FR_OK);
        EXPECT_EQ(fs->n_fatent - 2, total);
        EXPECT_EQ(nfree, total - used);

        // Label as mlabel shows it ("Volume label is X" or "Volume has no label").
        char label[34];
        DWORD vsn = 0;
        ASSERT_EQ(f_getlabel(vol.c_str(), label, &vsn), FR_OK);
        const std::string peer = label_of(disk, part)[0];
        if (label[0] == 0) {
            EXPECT_NE(peer.find("no label"), std::string::npos) << peer;
        } else {
            std::smatch lm;
            ASSERT_TRUE(std::regex_search(peer, lm, std::regex("Volume label is (.*[^ ]) *\n")))
                << peer;
            EXPECT_EQ(lm[1].str(), label);
        }
        EXPECT_NE(vsn, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ForeignImages, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExfatLayout {
    const char* name;
    PartitionFormat p2;
    const char* label;  // as mkfs.exfat -L sets it
};

void PrintTo(const ExfatLayout& p, std::ostream* os) {
    *os << p.name;
}

const ExfatLayout kExfatLayouts[] = {
    {"exfat_4k", {139264, "-c 4K -L 'Ünïcode Lbl'", Peers::exfat}, "Ünïcode Lbl"},
    {"exfat_512", {139264, "-c 512", Peers::exfat}, ""},
    {"exfat_64k", {262144, "-c 64K -L MAIN", Peers::exfat}, "MAIN"},
};

class ForeignExfatImages : public ::testing::TestWithParam<ExfatLayout> {};

// The tree written onto a mkfs.exfat volume and read back after a remount, with the counts,
// free space and label the peers find.
TEST_P(ForeignExfatImages, EveryFileReadsBackIdenticalAndMetadataMatchesThePeers) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, GetParam().p2});
    auto tree = build_tree(dir.file("src"));
    std::set<std::string> folders;
    {
        Volumes v;
        ASSERT_EQ(v.r1, FR_OK);
        EXPECT_EQ(v.fs[1].fs_type, FS_EXFAT);
        char label[34];
        ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, GetParam().label);
        for (const auto& [rel, data] : tree) {
            for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1)) {
                if (folders.insert(rel.substr(0, at)).second) {
                    ASSERT_EQ(f_mkdir(("1:/" + rel.substr(0, at)).c_str()), FR_OK) << rel;
                }
            }
            ASSERT_EQ(write_file("1:/" + rel, data), FR_OK) << rel;
        }
    }
    auto r = disk.fsck(2, "-n -v");
    ASSERT_EQ(r.status, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(directories (\d+), files (\d+))")))
        << r.output;
    EXPECT_EQ(std::stoul(m[1]), folders.size() + 1);  // the root too
    EXPECT_EQ(std::stoul(m[2]), tree.size());

    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    std::map<std::string, FILINFO> seen;
    int dirs = 0;
    walk("1:", "", &seen, &dirs);
    EXPECT_EQ(static_cast<size_t>(dirs), folders.size());
    EXPECT_EQ(seen.size(), tree.size() + folders.size());
    for (const auto& [rel, data] : tree) {
        auto it = seen.find(rel);
        ASSERT_NE(it, seen.end()) << rel;
        EXPECT_EQ(it->second.fsize, data.size()) << rel;
        EXPECT_STREQ(it->second.altname, "");  // exFAT has no short names
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("1:/" + rel, &got), FR_OK) << rel;
        EXPECT_EQ(got, data) << rel;
    }
    // Free space as dump.exfat counts it in the allocation bitmap.
    r = fsck_range(disk.image(), disk.start(2), disk.size(2), dir.file("dump.img"), "",
                   "dump.exfat");
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(Free Clusters:\s*(\d+))")))
        << r.output;
    DWORD nfree = 0;
    FATFS* fs = nullptr;
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, std::stoul(m[1]));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ForeignExfatImages, ::testing::ValuesIn(kExfatLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A file written in pieces between other files ends up in several runs of clusters.
TEST(FatRead, FragmentedFileReadsBackIdentical) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12 -s 4"}, {65536, "-F 16 -s 1"}});
    for (int i = 0; i < 40; i++) {
        write_host_file(dir.file("f" + std::to_string(i)), pattern(700, i));
        ASSERT_EQ(
            run("mcopy " + disk.mtools(2) + " " + quote(dir.file("f" + std::to_string(i))) + " ::/")
                .status,
            0);
    }
    for (int i = 0; i < 40; i += 2)
        ASSERT_EQ(run("mdel " + disk.mtools(2) + " ::/f" + std::to_string(i)).status, 0);
    const auto big = pattern(40000, 99);
    write_host_file(dir.file("big"), big);
    ASSERT_EQ(run("mcopy " + disk.mtools(2) + " " + quote(dir.file("big")) + " ::/").status, 0);
    Volumes v;
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("1:/big", &got), FR_OK);
    EXPECT_EQ(got, big);
    // Read again in odd-sized pieces with seeks back and forth.
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/BIG", FA_READ), FR_OK);
    for (FSIZE_t pos : {FSIZE_t{39999}, FSIZE_t{0}, FSIZE_t{1023}, FSIZE_t{20001}, FSIZE_t{512}}) {
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        std::vector<uint8_t> piece(777);
        UINT br = 0;
        ASSERT_EQ(f_read(&f, piece.data(), 777, &br), FR_OK);
        ASSERT_EQ(br, std::min<size_t>(777, big.size() - pos));
        EXPECT_TRUE(
            std::equal(piece.begin(), piece.begin() + br, big.begin() + static_cast<long>(pos)));
    }
    EXPECT_EQ(f_close(&f), FR_OK);
}

// Short names without long names, as DOS or mtools write them in the code page, whose letters
// take more bytes of UTF-8 than the 8.3 form has characters: they list as written and open by
// that name (and, for letters, in the other case too).
TEST(FatRead, CodePageShortNamesListAsWritten) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, {65536, "-F 16"}});
    const std::vector<std::string> names = {
        "\xC3\x87\xC3\x87\xC3\x87\xC3\x87.\xC3\x89\xC3\x89",  // "ÇÇÇÇ.ÉÉ": 13 bytes
        "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x94\x82\xE2\x94\xA4\xE2\x96\x91\xE2\x96\x92"
        "\xE2\x96\x93.\xE2\x94\x82\xE2\x94\xA4\xE2\x96\x91",  // 11 box characters: 34 bytes
    };
    for (size_t i = 0; i < names.size(); i++) {
        const std::string host = dir.file("f" + std::to_string(i));
        write_host_file(host, pattern(100 + i, static_cast<uint32_t>(i)));
        auto r = run("mcopy " + disk.mtools(2) + " " + quote(host) + " " + quote("::/" + names[i]));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    Volumes v;
    std::set<std::string> listed;
    for (const auto& e : list_dir("1:/")) listed.insert(e.fname);
    EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
    for (size_t i = 0; i < names.size(); i++) {
        FILINFO fi;
        ASSERT_EQ(f_stat(("1:/" + names[i]).c_str(), &fi), FR_OK) << names[i];
        EXPECT_EQ(fi.fname, names[i]);
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("1:/" + names[i], &got), FR_OK);
        EXPECT_EQ(got, pattern(100 + i, static_cast<uint32_t>(i)));
    }
    EXPECT_EQ(f_stat("1:/\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7.\xC3\xA9\xC3\xA9", nullptr),
              FR_OK);  // "çççç.éé"
}

// FAT entry `cluster` of a FAT16, FAT32 or exFAT volume in an image file, read from the first
// FAT and written to every copy (the volume's layout from its FATFS object).
uint32_t image_fat_entry(const std::string& image, const FATFS& fs, uint32_t cluster) {
    const unsigned width = fs.fs_type == FS_FAT16 ? 2 : 4;
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t bytes[4] = {};
    const bool ok = pread(fd, bytes, width, off_t{fs.fatbase} * 512 + cluster * width) == width;
    close(fd);
    EXPECT_TRUE(ok);
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) v |= uint32_t{bytes[i]} << (8 * i);
    return fs.fs_type == FS_FAT32 ? v & 0x0FFFFFFF : v;
}

void set_image_fat_entry(const std::string& image, const FATFS& fs, uint32_t cluster,
                         uint32_t value) {
    const unsigned width = fs.fs_type == FS_FAT16 ? 2 : 4;
    const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t bytes[4];
    for (unsigned i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    for (unsigned copy = 0; copy < fs.n_fats; copy++) {
        const off_t at = (off_t{fs.fatbase} + off_t{copy} * fs.fsize) * 512 + cluster * width;
        ASSERT_EQ(pwrite(fd, bytes, width, at), static_cast<ssize_t>(width));
    }
    close(fd);
}

struct ChainLoop {
    const char* name;
    PartitionFormat p2;
    bool to_itself;  // the first cluster points at itself; else the last points at the first
};

void PrintTo(const ChainLoop& p, std::ostream* os) {
    *os << p.name;
}

const ChainLoop kChainLoops[] = {
    {"fat16_last_to_first", {65536, "-F 16 -s 1"}, false},
    {"fat16_first_to_itself", {65536, "-F 16 -s 1"}, true},
    {"fat32_last_to_first", {139264, "-F 32 -s 1"}, false},
    {"exfat_last_to_first", {139264, "-c 512", Peers::exfat}, false},
    {"exfat_first_to_itself", {139264, "-c 512", Peers::exfat}, true},
};

class FolderChainLoops : public ::testing::TestWithParam<ChainLoop> {};

// A folder whose cluster chain comes back on itself: lookups, listings and creations in it fail
// with FR_INT_ERR after a few sectors, instead of reading the loop round up to the largest size a
// folder can have.
TEST_P(FolderChainLoops, FailAtOnce) {
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12"}, GetParam().p2});
    std::string first = "f0";  // the folder's first entry
    if (GetParam().p2.peers == Peers::exfat) {
        // Made by the library: 12 sets of 4 entries, four to a sector (a set never spans two
        // sectors), the folder's clusters between those of the files (so with a FAT chain).
        Volumes v;
        ASSERT_EQ(f_mkdir("1:/loop"), FR_OK);
        first = "looped file number 10";
        for (int i = 10; i < 22; i++)
            ASSERT_EQ(write_file("1:/loop/looped file number " + std::to_string(i), pattern(10, 1)),
                      FR_OK);
    } else {
        ASSERT_EQ(run("mmd " + disk.mtools(2) + " ::/loop").status, 0);
        write_host_file(dir.file("x"), pattern(10, 1));
        for (int i = 0; i < 46; i++) {
            ASSERT_EQ(run("mcopy " + disk.mtools(2) + " " + quote(dir.file("x")) + " ::/loop/f" +
                          std::to_string(i))
                          .status,
                      0);
        }
    }
    // The folder's chain (48 entries: three full clusters of 16, no end mark): make it loop.
    std::vector<uint32_t> chain;
    {
        Volumes v;
        DIR d;
        ASSERT_EQ(f_opendir(&d, "1:/loop"), FR_OK);
        chain.push_back(d.obj.sclust);
        ASSERT_EQ(f_closedir(&d), FR_OK);
        const FATFS layout = v.fs[1];
        f_mount(nullptr, "1:/", 0);
        for (uint32_t c = image_fat_entry(disk.image(), layout, chain.back());
             c >= 2 && c < layout.n_fatent; c = image_fat_entry(disk.image(), layout, c)) {
            chain.push_back(c);
        }
        ASSERT_EQ(chain.size(), 3u);
        const uint32_t from = GetParam().to_itself ? chain.front() : chain.back();
        set_image_fat_entry(disk.image(), layout, from, chain.front());
    }
    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    const uint64_t reads_before = fatfs_image_disk_counts(0).reads;
    EXPECT_EQ(f_stat("1:/loop/missing", nullptr), FR_INT_ERR);
    EXPECT_LT(fatfs_image_disk_counts(0).reads - reads_before, 40u);
    EXPECT_EQ(f_stat(("1:/loop/" + first).c_str(), nullptr), FR_OK);  // ahead of the loop
    FIL f;
    EXPECT_EQ(f_open(&f, "1:/loop/new", FA_WRITE | FA_CREATE_NEW), FR_INT_ERR);
    // A listing may pass the loop a few times before it is noticed (the loop watch keeps no list
    // of the clusters passed), then ends with the error.
    DIR d;
    ASSERT_EQ(f_opendir(&d, "1:/loop"), FR_OK);
    std::map<std::string, int> seen;
    FRESULT res = FR_OK;
    for (int calls = 0; calls < 1000 && res == FR_OK; calls++) {
        FILINFO fi;
        res = f_readdir(&d, &fi);
        if (res == FR_OK) {
            ASSERT_NE(fi.fname[0], 0) << "the listing ended without noticing the loop";
            EXPECT_LE(++seen[fi.fname], 3) << fi.fname;
        }
    }
    EXPECT_EQ(res, FR_INT_ERR);
    EXPECT_EQ(f_closedir(&d), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(Loops, FolderChainLoops, ::testing::ValuesIn(kChainLoops),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes of an image file at byte offset `at`, read and written.
std::vector<uint8_t> image_bytes(const std::string& image, uint64_t at, size_t n) {
    std::vector<uint8_t> v(n);
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pread(fd, v.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    close(fd);
    return v;
}

void patch_image(const std::string& image, uint64_t at, const std::vector<uint8_t>& bytes) {
    const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Gives the entry set at byte offset `at` the checksum of its entries (bytes 2 and 3 of the
// first left out of the rotating 16-bit sum).
void fix_set_checksum(const std::string& image, uint64_t at) {
    const auto count = image_bytes(image, at + 1, 1)[0] + 1u;
    const auto set = image_bytes(image, at, count * 32);
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); i++) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    patch_image(image, at + 2, {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)});
}

// A mkfs.exfat volume with three files, "a.txt", "b.txt" and "c.txt", written by the library,
// and where its structures lie in the image.
class ExfatDamage : public ::testing::Test {
  protected:
    void SetUp() override {
        Volumes v;
        ASSERT_EQ(v.r1, FR_OK);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            ASSERT_EQ(write_file(std::string("1:/") + name, pattern(5000, name[0])), FR_OK);
        layout = v.fs[1];
        const uint64_t root =
            (uint64_t{layout.database} + (layout.dirbase - 2) * layout.csize) * 512;
        const auto entries = image_bytes(disk.image(), root, layout.csize * 512u);
        for (size_t at = 0; at < entries.size(); at += 32) {
            if (entries[at] == 0x85) sets.push_back(root + at);
            if (entries[at] == 0x81) bitmap_entry = root + at;
        }
        ASSERT_EQ(sets.size(), 3u);
        ASSERT_NE(bitmap_entry, 0u);
    }
    uint64_t boot() const { return uint64_t{disk.start(2)} * 512; }

    TempDir dir;
    TestDisk disk{dir, {{8192, "-F 12"}, {139264, "-c 4K", Peers::exfat}}};
    FATFS layout{};
    std::vector<uint64_t> sets;  // byte offsets of the file entries
    uint64_t bitmap_entry = 0;
};

// A set that breaks the format or fails its checksum is passed over by lookups and listings, so
// the sets after it are still found, listed and added to; a lookup of its own name gives
// FR_INT_ERR where its name entries still read as the name (a changed name unit, a torn
// write), and finds nothing where they do not.
TEST_F(ExfatDamage, BrokenEntrySetsArePassedOver) {
    struct Case {
        const char* name;
        uint64_t offset;  // from b.txt's file entry
        std::vector<uint8_t> bytes;
        FRESULT b_lookup;
    };
    const Case cases[] = {
        {"name changed, checksum not", 64 + 2, {'B'}, FR_INT_ERR},
        {"size changed, checksum not", 32 + 24, {0x77}, FR_INT_ERR},
        {"stream entry not in use", 32, {0x40}, FR_NO_FILE},
        {"name entry not in use", 64, {0x41}, FR_NO_FILE},
        {"more entries than the set has", 1, {17}, FR_NO_FILE},
        {"name longer than its entries", 32 + 3, {16}, FR_NO_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = image_bytes(disk.image(), sets[1], 96);
        patch_image(disk.image(), sets[1] + c.offset, c.bytes);
        {
            Volumes v;
            ASSERT_EQ(v.r1, FR_OK);
            EXPECT_EQ(f_stat("1:/a.txt", nullptr), FR_OK);
            EXPECT_EQ(f_stat("1:/b.txt", nullptr), c.b_lookup);
            std::vector<uint8_t> got;
            EXPECT_EQ(read_file("1:/c.txt", &got), FR_OK);
            EXPECT_EQ(got, pattern(5000, 'c'));
            EXPECT_EQ(write_file("1:/new.txt", pattern(10, 1), FA_WRITE | FA_CREATE_NEW), FR_OK);
            FRESULT res;
            const auto listed = list_dir("1:/", &res);
            EXPECT_EQ(res, FR_OK);
            std::vector<std::string> names;
            for (const auto& e : listed) names.push_back(e.fname);
            EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt", "new.txt"}));
            EXPECT_EQ(f_unlink("1:/new.txt"), FR_OK);
        }
        patch_image(disk.image(), sets[1], before);
    }
    Volumes v;
    EXPECT_EQ(f_stat("1:/b.txt", nullptr), FR_OK);
    EXPECT_EQ(f_stat("1:/c.txt", nullptr), FR_OK);
}

// Boot sectors and root folders that break the format are no file system; a file whose
// clusters lie outside the volume reads with FR_INT_ERR.
TEST_F(ExfatDamage, BrokenVolumesAreRefused) {
    struct Case {
        const char* name;
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"4 KiB sectors", boot() + 108, {12}},
        {"two FATs", boot() + 110, {2}},
        {"clusters past the volume's end", boot() + 92, {0x00, 0x00, 0x10, 0x00}},
        {"revision 2", boot() + 105, {2}},
        {"no allocation bitmap", bitmap_entry, {0x01}},
        {"bitmap shorter than the clusters", bitmap_entry + 24, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"bitmap past the volume's end", bitmap_entry + 20, {0xF0, 0xFF, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = image_bytes(disk.image(), c.at, c.bytes.size());
        patch_image(disk.image(), c.at, c.bytes);
        FATFS fs;
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_NO_FILESYSTEM);
        f_mount(nullptr, "1:", 0);
        patch_image(disk.image(), c.at, before);
    }
    // b.txt's first cluster past the end of the volume (its set still whole).
    patch_image(disk.image(), sets[1] + 32 + 20, {0xF0, 0xFF, 0xFF, 0x00});
    fix_set_checksum(disk.image(), sets[1]);
    Volumes v;
    ASSERT_EQ(v.r1, FR_OK);
    std::vector<uint8_t> got;
    EXPECT_EQ(read_file("1:/b.txt", &got), FR_INT_ERR);
    EXPECT_EQ(read_file("1:/c.txt", &got), FR_OK);
    EXPECT_EQ(got, pattern(5000, 'c'));
}

struct ResultLayout {
    const char* name;
    PartitionFormat p2;
};

void PrintTo(const ResultLayout& p, std::ostream* os) {
    *os << p.name;
}

const ResultLayout kResultLayouts[] = {
    {"fat16", {65536, "-F 16"}},
    {"exfat", {65536, "-c 4K", Peers::exfat}},
};

// A folder "dir" holding "inner.txt", and "hello.txt" in the root: made with mtools on FAT, by
// the library on exFAT.
class ResultCodes : public ::testing::TestWithParam<ResultLayout> {
  protected:
    void SetUp() override {
        if (exfat()) {
            Volumes v;
            ASSERT_EQ(f_mkdir("1:/dir"), FR_OK);
            ASSERT_EQ(write_file("1:/hello.txt", pattern(10, 1)), FR_OK);
            ASSERT_EQ(write_file("1:/dir/inner.txt", pattern(10, 1)), FR_OK);
            return;
        }
        write_host_file(dir.file("hello.txt"), pattern(10, 1));
        ASSERT_EQ(run("mmd " + disk.mtools(2) + " ::/dir").status, 0);
        ASSERT_EQ(
            run("mcopy " + disk.mtools(2) + " " + quote(dir.file("hello.txt")) + " ::/hello.txt")
                .status,
            0);
        ASSERT_EQ(run("mcopy " + disk.mtools(2) + " " + quote(dir.file("hello.txt")) +
                      " ::/dir/inner.txt")
                      .status,
                  0);
    }
    bool exfat() const { return GetParam().p2.peers == Peers::exfat; }

    TempDir dir;
    TestDisk disk{dir, {{8192, "-F 12"}, GetParam().p2, {8192, ""}}};
};

TEST_P(ResultCodes, PathsResolveAsTheInterfaceDocuments) {
    Volumes v;
    struct Case {
        const char* path;
        FRESULT stat;
    };
    const Case cases[] = {
        {"1:/hello.txt", FR_OK},
        {"1:/HELLO.TXT", FR_OK},        // case-insensitive
        {"1://hello.txt", FR_OK},       // repeated separators fold
        {"1:\\dir\\inner.txt", FR_OK},  // backslash separates too
        {"1:/dir/", FR_OK},             // trailing separator
        {"1:/Dir/INNER.txt", FR_OK},
        {"1:/nope.txt", FR_NO_FILE},
        {"1:/nodir/x.txt", FR_NO_PATH},
        {"1:/hello.txt/x", FR_NO_PATH},  // a file is no folder
        {"1:/", FR_INVALID_NAME},        // the root has no entry
        {"1:", FR_INVALID_NAME},
        {"1:/dir/../hello.txt", FR_INVALID_NAME},
        {"1:/./hello.txt", FR_INVALID_NAME},
        {"1:/dir/.", FR_INVALID_NAME},
        {"1:/a*b", FR_INVALID_NAME},
        {"1:/a?b", FR_INVALID_NAME},
        {"1:/a:b", FR_INVALID_NAME},
        {"1:/a\x01"
         "b",
         FR_INVALID_NAME},
        {"1:/\xC3(bad utf8", FR_INVALID_NAME},
        {"2:/x", FR_INVALID_DRIVE},
        {"x:/x", FR_INVALID_DRIVE},
    };
    for (const Case& c : cases) {
        FILINFO fi;
        EXPECT_EQ(f_stat(c.path, &fi), c.stat) << c.path;
    }
    // A name of 256 characters is too long; 255 is fine (and absent).
    EXPECT_EQ(f_stat(("1:/" + std::string(256, 'a')).c_str(), nullptr), FR_INVALID_NAME);
    EXPECT_EQ(f_stat(("1:/" + std::string(255, 'a')).c_str(), nullptr), FR_NO_FILE);

    FIL f;
    EXPECT_EQ(f_open(&f, "1:/dir", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "1:/", FA_READ), FR_INVALID_NAME);
    DIR d;
    EXPECT_EQ(f_opendir(&d, "1:/hello.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "1:/missing"), FR_NO_PATH);
    ASSERT_EQ(f_opendir(&d, "1:/"), FR_OK);
    EXPECT_EQ(f_closedir(&d), FR_OK);
}

TEST_P(ResultCodes, BlankPartitionAndUnregisteredVolume) {
    // Volume 1 is partition 2; volume 0 is partition 1. A third, blank partition is not
    // mapped; test a blank one by wiping partition 1's boot sector.
    ASSERT_EQ(run("dd if=/dev/zero of=" + quote(disk.image()) + " bs=512 seek=" +
                  std::to_string(disk.start(1)) + " count=1 conv=notrunc status=none")
                  .status,
              0);
    FATFS fs0;
    EXPECT_EQ(f_mount(&fs0, "0:/", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_stat("1:/hello.txt", nullptr), FR_NOT_ENABLED);
    f_mount(nullptr, "0:/", 0);
    fatfs_image_disk_detach(0);
    FATFS fs1;
    EXPECT_EQ(f_mount(&fs1, "1:/", 1), FR_NOT_READY);
    f_mount(nullptr, "1:/", 0);
}

TEST_P(ResultCodes, ReadModeSeekStopsAtTheEnd) {
    Volumes v;
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/hello.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
    EXPECT_EQ(f_tell(&f), 10u);
    EXPECT_TRUE(f_eof(&f));
    UINT br = 1;
    char c;
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_OK);
    EXPECT_EQ(br, 0u);
    EXPECT_EQ(f_write(&f, "x", 1, &br), FR_DENIED);
    EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_P(ResultCodes, HandlesFromBeforeAnUnmountAreRefused) {
    auto* v = new Volumes;
    FIL f;
    DIR d;
    ASSERT_EQ(f_open(&f, "1:/hello.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&d, "1:/dir"), FR_OK);
    delete v;  // unmounts and frees the volume objects
    char buf[4];
    UINT br;
    FILINFO fi;
    EXPECT_EQ(f_read(&f, buf, 4, &br), FR_INVALID_OBJECT);
    EXPECT_EQ(f_lseek(&f, 0), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    EXPECT_EQ(f_closedir(&d), FR_INVALID_OBJECT);

    // Remounted (even at the same address), the old handles stay refused.
    Volumes again;
    ASSERT_EQ(again.r1, FR_OK);
    FIL g;
    ASSERT_EQ(f_open(&g, "1:/hello.txt", FA_READ), FR_OK);
    f.obj.fs = g.obj.fs;  // as if the old handle had pointed at this volume object
    EXPECT_EQ(f_read(&f, buf, 4, &br), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&g), FR_OK);
    EXPECT_EQ(f_close(&g), FR_INVALID_OBJECT);  // closing twice
}

TEST_P(ResultCodes, ReadDirSkipsDotsAndLabelAndRewinds) {
    if (!exfat()) {
        ASSERT_EQ(run("mlabel " + disk.mtools(2) + " ::SOMELABEL").status, 0);
    }
    Volumes v;
    if (exfat()) {
        ASSERT_EQ(f_setlabel("1:SOMELABEL"), FR_OK);
    }
    DIR d;
    ASSERT_EQ(f_opendir(&d, "1:/dir"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "inner.txt");
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "");
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "inner.txt");
    EXPECT_EQ(f_closedir(&d), FR_OK);
    std::vector<std::string> root;
    for (const auto& e : list_dir("1:/")) root.push_back(e.fname);
    EXPECT_EQ(root, (std::vector<std::string>{"dir", "hello.txt"}));
    char label[34];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "SOMELABEL");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResultCodes, ::testing::ValuesIn(kResultLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
