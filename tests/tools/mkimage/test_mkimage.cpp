// The image tool: its output mounts in the library and in mtools (fsck.exfat for an exFAT main
// volume), with the seeded content.
#include <regex>

#include "fat_test_support.h"

using namespace fat_test;

namespace {

std::string mkimage(const std::string& args) {
    return std::string(VESK_MKIMAGE) + " " + args;
}

// Builds a 1G image with both seed folders, then checks it four ways: the partition table through
// sfdisk, each volume through fsck and mlabel, one file through mcopy, and both volumes through
// the library's own mount.
TEST(Mkimage, BuildsBothVolumesSeededFromHostFolders) {
    TempDir dir;
    const std::string bkp = dir.file("bkp"), ext = dir.file("ext");
    // The folder and file names contain spaces and "data file" has nine characters, so these names
    // must survive the copy into the image and be found again by mcopy below.
    run("mkdir -p " + quote(bkp + "/old") + " " + quote(ext + "/apps_data/Some App"));
    // The seeds 1, 2 and 3 given to pattern here are reused below to rebuild the expected contents
    // of each file.
    write_host_file(bkp + "/old/settings.json", pattern(300, 1));
    write_host_file(ext + "/apps_data/Some App/data file.bin", pattern(70000, 2));
    // A name starting with a dot is read back from volume 1 further down, so the tool must copy
    // hidden-looking files too.
    write_host_file(ext + "/.sys_update.txt", pattern(20, 3));
    const std::string img = dir.file("emmc.img");
    // --bkp seeds volume 0 and --ext seeds volume 1, as the reads below show: old/settings.json is
    // found on 0:, while the ext files are found on the second partition and on 1:.
    auto r = run(mkimage("--size 1G --label 'MORLUND SD' --bkp " + quote(bkp) + " --ext " +
                         quote(ext) + " " + quote(img)));
    ASSERT_EQ(r.status, 0) << r.output;

    // sfdisk -J prints the partition table as JSON, with start and size counted in 512-byte
    // sectors; that is why starts are multiplied by 512 for the mtools offsets.
    r = run("sfdisk -J " + quote(img));
    ASSERT_EQ(r.status, 0) << r.output;
    // The pattern needs "size" to follow "start" directly inside each partition object; each match
    // adds one partition, in table order.
    const std::regex re(R"re("start":\s*(\d+),\s*"size":\s*(\d+))re");
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), re), end; it != end; ++it) {
        parts.emplace_back(std::stoull((*it)[1]), std::stoull((*it)[2]));
    }
    ASSERT_EQ(parts.size(), 2u);
    // The first partition is 0x80000 = 524288 sectors × 512 bytes = 256 MiB. The put/get test uses
    // the same 0x80000 for a 400M image, so this size does not follow --size.
    EXPECT_EQ(parts[0].second, 0x80000u);
    for (const auto& [start, size] : parts) {
        // Each partition is checked on its own, from its start sector for its sector count;
        // part.img is a scratch path handed to fsck_range.
        r = fsck_range(img, start, size, dir.file("part.img"));
        EXPECT_EQ(r.status, 0) << r.output;
        // The mtools "image@@offset" form opens a filesystem at a byte offset inside the image,
        // and mlabel -s only shows the label; both volumes must carry the --label text.
        r = run("mlabel -s -i " + quote(img + "@@" + std::to_string(start * 512)) + " ::");
        EXPECT_NE(r.output.find("MORLUND SD"), std::string::npos) << r.output;
    }
    const std::string ext_vol = "-i " + quote(img + "@@" + std::to_string(parts[1].first * 512));
    // mcopy -n overwrites the host file without asking; the 70000 bytes read back must equal the
    // seed file exactly.
    r = run("mcopy -n " + ext_vol + " '::/apps_data/Some App/data file.bin' " +
            quote(dir.file("out.bin")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_host_file(dir.file("out.bin")), pattern(70000, 2));

    // Attaching the image as disk 0 lets the library mount both partitions, as 0: and 1:. The
    // inner block ends the Volumes object's lifetime before the image is detached.
    ASSERT_TRUE(fatfs_image_disk_attach(0, img.c_str()));
    {
        Volumes v;
        ASSERT_EQ(v.r0, FR_OK);
        ASSERT_EQ(v.r1, FR_OK);
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("0:/old/settings.json", &got), FR_OK);
        EXPECT_EQ(got, pattern(300, 1));
        ASSERT_EQ(read_file("1:/.sys_update.txt", &got), FR_OK);
        EXPECT_EQ(got, pattern(20, 3));
        // The 256 MiB first volume is FAT16 in the library's view too; the exFAT test below
        // expects the same for volume 0.
        EXPECT_EQ(v.fs[0].fs_type, FS_FAT16);
    }
    fatfs_image_disk_detach(0);
}

// put and get copy single files onto and off the volumes of an existing image, checked both
// ways with mcopy; put replaces a file of the same name.
TEST(Mkimage, PutAndGetCopyFilesBothWaysWithMtools) {
    TempDir dir;
    const std::string img = dir.file("emmc.img");
    // A bare image with no seed folders: 400M passes the size check that 100M fails in
    // RefusesBadArguments.
    auto r = run(mkimage("--size 400M " + quote(img)));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run("sfdisk -J " + quote(img));
    std::smatch m;
    // regex_search stops at the first "start", which is the first partition, volume 0.
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"re("start":\s*(\d+))re")));
    const std::string bkp_vol = "-i " + quote(img + "@@" + std::to_string(std::stoull(m[1]) * 512));

    const auto big = pattern(3 << 20, 5);  // several runs of whole clusters and a partial sector
    write_host_file(dir.file("big"), big);
    write_host_file(dir.file("small"), pattern(1000, 6));
    // The small file is put first under the same name and the 3 MiB file second, so mcopy must
    // read back the big content only, not the small one or a mix of the two.
    r = run(mkimage("put " + quote(img) + " " + quote(dir.file("small")) + " '0:/Big File.bin'"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(mkimage("put " + quote(img) + " " + quote(dir.file("big")) + " '0:/Big File.bin'"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run("mcopy -n " + bkp_vol + " '::/Big File.bin' " + quote(dir.file("out1")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_host_file(dir.file("out1")), big);
    // fsck after the replacement catches a volume left inconsistent by it, for example clusters of
    // the old file still allocated.
    r = fsck_range(img, std::stoull(m[1]), 0x80000, dir.file("part.img"));
    EXPECT_EQ(r.status, 0) << r.output;

    // mcopy stores the name in lower case and get asks for PEER.TXT, so name lookups through the
    // tool must ignore case.
    r = run("mcopy " + bkp_vol + " " + quote(dir.file("small")) + " ::/peer.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(mkimage("get " + quote(img) + " 0:/PEER.TXT " + quote(dir.file("out2"))));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_host_file(dir.file("out2")), pattern(1000, 6));

    struct Case {
        std::string args;
        const char* message;
    };
    // Each refusal must exit non-zero and print its reason: a missing file gives FR_NO_FILE, drive
    // 7 does not exist, "nothing" and no.img were never created on the host, and get without a
    // destination prints usage.
    const Case refused[] = {
        {"get " + quote(img) + " 0:/missing " + quote(dir.file("x")), "FR_NO_FILE"},
        {"get " + quote(img) + " 7:/peer.txt " + quote(dir.file("x")), "FR_INVALID_DRIVE"},
        {"put " + quote(img) + " " + quote(dir.file("nothing")) + " 1:/x", "cannot read"},
        {"put " + quote(dir.file("no.img")) + " " + quote(dir.file("small")) + " 1:/x",
         "cannot open"},
        {"get " + quote(img) + " 0:/peer.txt", "usage"},
    };
    for (const Case& c : refused) {
        r = run(mkimage(c.args));
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

// A main volume of 32 GiB or more is formatted exFAT (as FM_ANY chooses), keeps the label's case,
// passes fsck.exfat, and put and get reach it.
TEST(Mkimage, LargeMainVolumeIsExfat) {
    TempDir dir;
    const std::string img = dir.file("emmc.img");
    // 40G is over the 32 GiB the comment names, so volume 1 is exFAT while volume 0 keeps its
    // fixed FAT16 size.
    auto r = run(mkimage("--size 40G --label 'Morlund SD' " + quote(img)));
    ASSERT_EQ(r.status, 0) << r.output;
    // The tool prints one summary line per volume with its type, and the test matches its exact
    // text.
    EXPECT_NE(r.output.find("0:/ FAT16"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1:/ EXFAT, "), std::string::npos) << r.output;
    write_host_file(dir.file("in"), pattern(300000, 7));
    r = run(mkimage("put " + quote(img) + " " + quote(dir.file("in")) + " '1:/a file.bin'"));
    ASSERT_EQ(r.status, 0) << r.output;
    // The file is put as 'a file.bin' and fetched as 'A FILE.BIN', so exFAT lookups through the
    // tool ignore case too.
    r = run(mkimage("get " + quote(img) + " '1:/A FILE.BIN' " + quote(dir.file("out"))));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_host_file(dir.file("out")), pattern(300000, 7));

    r = run("sfdisk -J " + quote(img));
    std::smatch m;
    // The partition with MBR type 7 is the exFAT one; start and size come from that entry only.
    const std::regex re(R"re("start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"7")re");
    ASSERT_TRUE(std::regex_search(r.output, m, re)) << r.output;
    // fsck.exfat replaces the default checker, and -n keeps it from changing anything.
    r = fsck_range(img, std::stoull(m[1]), std::stoull(m[2]), dir.file("part.img"), "-n",
                   "fsck.exfat");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(fatfs_image_disk_attach(0, img.c_str()));
    {
        Volumes v;
        ASSERT_EQ(v.r1, FR_OK);
        EXPECT_EQ(v.fs[1].fs_type, FS_EXFAT);
        char label[34];
        ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, "Morlund SD");
    }
    fatfs_image_disk_detach(0);
}

// Every case must fail with a non-zero status and name its reason. 'A.B' surfaces as
// FR_INVALID_NAME, a library result code, so it is refused while the volume is labelled rather
// than while the arguments are parsed.
TEST(Mkimage, RefusesBadArguments) {
    TempDir dir;
    const std::string img = dir.file("x.img");
    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"--size 12Q " + quote(img), "invalid size"},
        {"--size 1000 " + quote(img), "invalid size"},
        {"--size 100M " + quote(img), "the size must be"},
        {"--bogus " + quote(img), "unknown option"},
        {"", "no output file"},
        {"--label 'A.B' --size 1G " + quote(img), "FR_INVALID_NAME"},
        {"--ext " + quote(dir.file("missing")) + " --size 1G " + quote(img), "cannot read folder"},
    };
    for (const Case& c : cases) {
        auto r = run(mkimage(c.args));
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

}  // namespace
