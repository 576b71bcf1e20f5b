// The FAT back end under the storage service, on image files made by sfdisk and mkfs.fat: the
// library's results as the service's errors (provoked through the client API), formatting with
// its status walk, the card and volume information, seeks, folder reads into short buffers, the
// volume roots, the sizes of volumes past 4 GiB, and a scripted session that fsck.fat and mtools
// check afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include <storage.h>
#include <storage_internal.h>
#include <toolbox/storage/path_create_dir.h>

#include "fat_card.h"
#include "fat_test_support.h"

using namespace fat_test;
using namespace storage_test;

namespace {

// /bkp FAT16 with one-sector clusters, /ext FAT32.
const std::vector<PartitionFormat> kLayout = {{32768, "-F 16 -s 1 -n BACKUP"},
                                              {131072, "-F 32 -s 1 -n MAIN"}};

constexpr uint64_t kNever = UINT64_MAX;

// The image of the running test, for cases that attach it anew.
const char* g_image = nullptr;

// Writes `size` bytes of pattern `seed` to a new file; false on any failure.
bool write_pattern(Storage* storage, const char* path, size_t size, uint32_t seed) {
    std::vector<uint8_t> data = pattern(size, seed);
    return storage_simply_write_entire_file(storage, path, data.data(), data.size());
}

// What a handle's last operation left.
struct Outcome {
    int32_t internal = -1;
    FS_Error error = FSE_OK;
};

Outcome outcome_of(File* file) {
    return {file->internal_error_id, file->error_id};
}

// A handle operation that makes the library return a given result.
struct Provoked {
    const char* name;
    Outcome (*act)(Storage* storage);
    FRESULT result;
    FS_Error error;
};

// Opens `path` and reports the open's outcome; the handle is freed.
Outcome open_outcome(Storage* storage, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    File* file = storage_file_alloc(storage);
    storage_file_open(file, path, access, mode);
    const Outcome outcome = outcome_of(file);
    storage_file_free(file);
    return outcome;
}

const Provoked kProvoked[] = {
    {"MissingFile",
     [](Storage* s) { return open_outcome(s, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING); },
     FR_NO_FILE, FSE_NOT_EXIST},
    {"MissingFolder",
     [](Storage* s) {
         return open_outcome(s, "/ext/nowhere/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
     },
     FR_NO_PATH, FSE_NOT_EXIST},
    {"BadName",
     [](Storage* s) { return open_outcome(s, "/ext/a|b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS); },
     FR_INVALID_NAME, FSE_INVALID_NAME},
    {"FolderOpenedForWriting",
     [](Storage* s) {
         storage_common_mkdir(s, "/ext/folder");
         return open_outcome(s, "/ext/folder", FSAM_WRITE, FSOM_OPEN_ALWAYS);
     },
     FR_DENIED, FSE_DENIED},
    {"ReadFromAWriteOnlyFile",
     [](Storage* s) {
         File* file = storage_file_alloc(s);
         storage_file_open(file, "/ext/w.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
         char byte;
         storage_file_read(file, &byte, 1);
         const Outcome outcome = outcome_of(file);
         storage_file_free(file);
         return outcome;
     },
     FR_DENIED, FSE_DENIED},
    {"CreateNewOnAnExistingFile",
     [](Storage* s) {
         write_pattern(s, "/ext/there.txt", 10, 1);
         return open_outcome(s, "/ext/there.txt", FSAM_WRITE, FSOM_CREATE_NEW);
     },
     FR_EXIST, FSE_EXIST},
    // A format between the open and the read leaves the handle pointing at the old volume.
    {"HandleFromBeforeAFormat",
     [](Storage* s) {
         write_pattern(s, "/ext/old.txt", 10, 1);
         File* file = storage_file_alloc(s);
         storage_file_open(file, "/ext/old.txt", FSAM_READ, FSOM_OPEN_EXISTING);
         storage_sd_format(s, "/ext");
         char byte;
         storage_file_read(file, &byte, 1);
         const Outcome outcome = outcome_of(file);
         storage_file_free(file);
         return outcome;
     },
     FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
    // The library keeps at most 64 objects open; the service has no limit of its own.
    {"TooManyOpenFiles",
     [](Storage* s) {
         std::array<File*, 64> held;
         for (size_t i = 0; i < held.size(); ++i) {
             char path[48];
             snprintf(path, sizeof path, "/ext/held%zu.txt", i);
             held[i] = storage_file_alloc(s);
             storage_file_open(held[i], path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
         }
         const Outcome outcome =
             open_outcome(s, "/ext/one more.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
         for (File* file : held) storage_file_free(file);
         return outcome;
     },
     FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
    {"CardWriteProtected",
     [](Storage* s) {
         fatfs_image_disk_detach(0);
         fatfs_image_disk_attach(0, g_image, true);
         return open_outcome(s, "/ext/new.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
     },
     FR_WRITE_PROTECTED, FSE_INTERNAL},
    {"CardFailsAWrite",
     [](Storage* s) {
         File* file = storage_file_alloc(s);
         storage_file_open(file, "/ext/w.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
         fatfs_image_disk_fail_after(0, 0, kNever);
         std::array<uint8_t, 4096> block{};
         storage_file_write(file, block.data(), block.size());
         const Outcome outcome = outcome_of(file);
         fatfs_image_disk_fail_after(0, kNever, kNever);
         storage_file_free(file);
         return outcome;
     },
     FR_DISK_ERR, FSE_INTERNAL},
    {"CardGone",
     [](Storage* s) {
         fatfs_image_disk_detach(0);
         return open_outcome(s, "/ext/any.txt", FSAM_READ, FSOM_OPEN_EXISTING);
     },
     FR_NOT_READY, FSE_NOT_READY},
};

class ProvokedResults : public ::testing::TestWithParam<Provoked> {};

// Each result reaches the handle twice: the library's own code and its mapping.
TEST_P(ProvokedResults, ReachTheHandleMapped) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    g_image = disk.image().c_str();
    static Outcome seen;
    seen = {};
    with_fat_storage([](Storage* storage) { seen = GetParam().act(storage); });
    EXPECT_EQ(seen.internal, GetParam().result);
    EXPECT_EQ(seen.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, ProvokedResults, ::testing::ValuesIn(kProvoked),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls on paths, and the volume roots: the library refuses a stat of "N:/" with an invalid
// name, so "/ext" is no folder for storage_dir_exists, yet creating folders from the root down
// does not depend on it.
TEST(StorageExt, PathCallsAndTheVolumeRoots) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static FS_Error stat_ext, stat_bkp, stat_missing, mkdir_existing, mkdir_nowhere, remove_full,
        remove_missing, create_root, create_deep;
    static bool ext_is_dir, deep_is_dir;
    with_fat_storage([](Storage* storage) {
        stat_ext = storage_common_stat(storage, "/ext", nullptr);
        stat_bkp = storage_common_stat(storage, "/bkp/", nullptr);
        stat_missing = storage_common_stat(storage, "/ext/missing", nullptr);
        storage_common_mkdir(storage, "/ext/full");
        write_pattern(storage, "/ext/full/file.txt", 10, 1);
        mkdir_existing = storage_common_mkdir(storage, "/ext/full");
        mkdir_nowhere = storage_common_mkdir(storage, "/ext/nowhere/sub");
        remove_full = storage_common_remove(storage, "/ext/full");
        remove_missing = storage_common_remove(storage, "/ext/missing");
        ext_is_dir = storage_dir_exists(storage, "/ext");
        create_root = path_recursive_create_dir(storage, "/ext");
        create_deep = path_recursive_create_dir(storage, "/ext/one/two/three");
        deep_is_dir = storage_dir_exists(storage, "/ext/one/two/three");
    });
    EXPECT_EQ(stat_ext, FSE_INVALID_NAME);
    EXPECT_EQ(stat_bkp, FSE_INVALID_NAME);
    EXPECT_EQ(stat_missing, FSE_NOT_EXIST);
    EXPECT_EQ(mkdir_existing, FSE_EXIST);
    EXPECT_EQ(mkdir_nowhere, FSE_NOT_EXIST);
    EXPECT_EQ(remove_full, FSE_DENIED);
    EXPECT_EQ(remove_missing, FSE_NOT_EXIST);
    EXPECT_FALSE(ext_is_dir);
    EXPECT_EQ(create_root, FSE_OK);
    EXPECT_EQ(create_deep, FSE_OK);
    EXPECT_TRUE(deep_is_dir);
    EXPECT_EQ(disk.fsck(2).status, 0);
}

// The read-only /bkp on the library, which creates a missing file and empties an existing one
// for an open with read access as well: such opens are refused while /bkp is read-only (and the
// file keeps its content), an open of an existing file in a mode that only creates what is
// missing reads it, and once /bkp is unlocked the same opens succeed.
TEST(StorageExt, ReadOnlyBackupRefusesOpensThatCreateOrEmpty) {
    struct OpenCase {
        const char* name;
        const char* path;
        FS_OpenMode mode;
        FS_Error locked;
    };
    static const OpenCase kCases[] = {
        {"create always over a file", "/bkp/keep.txt", FSOM_CREATE_ALWAYS, FSE_DENIED},
        {"create always", "/bkp/a.txt", FSOM_CREATE_ALWAYS, FSE_DENIED},
        {"create new", "/bkp/b.txt", FSOM_CREATE_NEW, FSE_DENIED},
        {"open always", "/bkp/c.txt", FSOM_OPEN_ALWAYS, FSE_DENIED},
        {"open append", "/bkp/d.txt", FSOM_OPEN_APPEND, FSE_DENIED},
        {"open always, the file exists", "/bkp/keep.txt", FSOM_OPEN_ALWAYS, FSE_OK},
        {"create new, the file exists", "/bkp/keep.txt", FSOM_CREATE_NEW, FSE_EXIST},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static FS_Error locked[kCount], unlocked[kCount];
    static char kept[16];
    with_fat_storage(
        [](Storage* storage) {
            storage_backup_set_readonly(storage, false);
            write_pattern(storage, "/bkp/keep.txt", 10, 3);
            storage_backup_set_readonly(storage, true);
            auto open_with = [storage](const OpenCase& c) {
                File* file = storage_file_alloc(storage);
                const FS_Error error = storage_file_open(file, c.path, FSAM_READ, c.mode)
                                           ? FSE_OK
                                           : storage_file_get_error(file);
                storage_file_free(file);
                return error;
            };
            for (size_t i = 0; i < kCount; ++i) locked[i] = open_with(kCases[i]);
            storage_simply_read_entire_file(storage, "/bkp/keep.txt", kept, sizeof kept);
            storage_backup_set_readonly(storage, false);
            for (size_t i = 0; i < kCount; ++i) {
                if (kCases[i].locked == FSE_DENIED) unlocked[i] = open_with(kCases[i]);
            }
        },
        false);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(locked[i], kCases[i].locked) << kCases[i].name;
        if (kCases[i].locked == FSE_DENIED) {
            EXPECT_EQ(unlocked[i], FSE_OK) << kCases[i].name;
        }
    }
    const std::vector<uint8_t> content = pattern(10, 3);
    EXPECT_EQ(memcmp(kept, content.data(), content.size()), 0);
    // The unlocked opens made their files.
    EXPECT_EQ(run("mdir " + disk.mtools(1) + " ::/a.txt").status, 0);
    EXPECT_EQ(disk.fsck(1).status, 0);
}

// Seeks follow the library: for reading a seek stops at the end, for writing it grows the file
// (with zeros); relative seeks count from the position. A folder read into a short buffer gives
// the name cut to the buffer, with success.
TEST(StorageExt, SeeksAndShortNameBuffers) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static uint64_t read_tell, relative_tell, grown_size;
    static bool read_seek, grow_seek, zeros;
    static bool name_read;
    static char short_name[7];
    static FileInfo info;
    with_fat_storage([](Storage* storage) {
        write_pattern(storage, "/ext/data.bin", 1000, 3);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        read_seek = storage_file_seek(file, 5000, true);
        read_tell = storage_file_tell(file);
        storage_file_seek(file, 100, true);
        storage_file_seek(file, 10, false);
        relative_tell = storage_file_tell(file);
        storage_file_close(file);

        storage_file_open(file, "/ext/data.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        grow_seek = storage_file_seek(file, 5000, true);
        grown_size = storage_file_size(file);
        storage_file_seek(file, 1000, true);
        std::array<uint8_t, 4000> rest;
        rest.fill(0xAA);
        zeros = storage_file_read(file, rest.data(), rest.size()) == rest.size();
        for (uint8_t byte : rest) zeros &= byte == 0;
        storage_file_close(file);

        storage_common_mkdir(storage, "/ext/folder");
        write_pattern(storage, "/ext/folder/a long file name.txt", 77, 4);
        storage_dir_open(file, "/ext/folder");
        name_read = storage_dir_read(file, &info, short_name, sizeof short_name);
        storage_file_free(file);
    });
    EXPECT_TRUE(read_seek);
    EXPECT_EQ(read_tell, 1000u);
    EXPECT_EQ(relative_tell, 110u);
    EXPECT_TRUE(grow_seek);
    EXPECT_EQ(grown_size, 5000u);
    EXPECT_TRUE(zeros);
    EXPECT_TRUE(name_read);
    EXPECT_STREQ(short_name, "a long");
    EXPECT_EQ(info.size, 77u);
    EXPECT_FALSE(file_info_is_dir(&info));
    EXPECT_EQ(disk.fsck(2).status, 0);
}

// The card's description and the volume's label, type and sizes. The sizes are the library's
// cluster counts in KiB, in steps of 512 KiB, as the volume reports them after the run.
TEST(StorageExt, SdInfoDescribesCardAndVolume) {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    static SDInfo bkp, ext, undescribed;
    static FS_Error bkp_error, ext_error, undescribed_error;
    with_fat_storage([](Storage* storage) {
        write_pattern(storage, "/ext/big.bin", 1024 * 1024, 5);
        bkp_error = storage_sd_info(storage, "/bkp", &bkp);
        ext_error = storage_sd_info(storage, "/ext", &ext);
        g_fat_card.describes = false;
        undescribed_error = storage_sd_info(storage, "/ext", &undescribed);
        g_fat_card.describes = true;
    });
    ASSERT_EQ(bkp_error, FSE_OK);
    ASSERT_EQ(ext_error, FSE_OK);
    EXPECT_EQ(undescribed_error, FSE_OK);

    Volumes volumes;
    for (const auto& [info, volume, type, label] : {std::tuple{&bkp, "0:/", FST_FAT16, "BACKUP"},
                                                    std::tuple{&ext, "1:/", FST_FAT32, "MAIN"}}) {
        SCOPED_TRACE(volume);
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        ASSERT_EQ(f_getfree(volume, &free_clusters, &fs), FR_OK);
        EXPECT_EQ(info->fs_type, type);
        EXPECT_STREQ(info->label, label);
        EXPECT_EQ(info->kb_total, uint64_t{fs->n_fatent - 2} * fs->csize / 1024 * 512);
        EXPECT_EQ(info->kb_free, uint64_t{free_clusters} * fs->csize / 1024 * 512);
        EXPECT_EQ(info->kb_total % 512, 0u);
        EXPECT_EQ(info->cluster_size, 1);
        EXPECT_EQ(info->sector_size, 512);
        const VeskHalSdInfo& card = g_fat_card.info;
        EXPECT_EQ(info->manufacturer_id, card.manufacturer_id);
        EXPECT_STREQ(info->oem_id, card.oem_id);
        EXPECT_STREQ(info->product_name, card.product_name);
        EXPECT_EQ(info->product_revision_major, card.product_revision_major);
        EXPECT_EQ(info->product_revision_minor, card.product_revision_minor);
        EXPECT_EQ(info->product_serial_number, card.product_serial_number);
        EXPECT_EQ(info->manufacturing_month, card.manufacturing_month);
        EXPECT_EQ(info->manufacturing_year, card.manufacturing_year);
    }
    // 1 MiB of the 64 MiB is in use: at least one step of 512 KiB.
    EXPECT_LE(ext.kb_free + 512, ext.kb_total);
    // Without the card's description only the volume's part is filled in.
    EXPECT_EQ(undescribed.kb_total, ext.kb_total);
    EXPECT_STREQ(undescribed.label, "MAIN");
    EXPECT_EQ(undescribed.manufacturer_id, 0);
    EXPECT_STREQ(undescribed.product_name, "");
    EXPECT_EQ(undescribed.product_serial_number, 0u);
    EXPECT_EQ(std::string(sd_api_get_fs_type_text(static_cast<SDFsType>(7))), "UNKNOWN");
}

// The steps of a format, and how many disk calls of each kind come before each step's first
// failing call: counted on the library directly, on the same layout.
struct FormatCalls {
    uint64_t writes_before_label;
    uint64_t reads_before_mount;
};

FormatCalls count_format_calls() {
    TempDir dir;
    TestDisk disk(dir, kLayout);
    Volumes volumes;
    const FatfsImageDiskCounts start = fatfs_image_disk_counts(0);
    BYTE work[512];
    const MKFS_PARM parameters = {FM_ANY, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs("1:/", &parameters, work, sizeof work), FR_OK);
    const FatfsImageDiskCounts made = fatfs_image_disk_counts(0);
    EXPECT_EQ(f_setlabel("1:Morlund SD"), FR_OK);
    const FatfsImageDiskCounts labelled = fatfs_image_disk_counts(0);
    return {made.writes - start.writes, labelled.reads - start.reads};
}

// The volume's status after a format that fails at one step, or succeeds.
struct FormatCase {
    const char* name;
    int failing_step;  // 0 none, 1 make the file system, 2 label, 3 mount
    FS_Error result;
    StorageStatus status;
};

class FormatWalk : public ::testing::TestWithParam<FormatCase> {};

// A format walks the volume's status through not accessible, no file system and not mounted to
// ok; a failed step leaves its status, and the volume answers "not ready" until the restart.
TEST_P(FormatWalk, FailingStepLeavesItsStatus) {
    const FormatCase& c = GetParam();
    static FormatCalls calls;
    calls = count_format_calls();
    TempDir dir;
    TestDisk disk(dir, kLayout);
    write_host_file(dir.file("before.txt"), pattern(100, 1));
    ASSERT_EQ(run("mcopy " + disk.mtools(2) + " " + quote(dir.file("before.txt")) + " ::/").status,
              0);
    static uint64_t writes, reads;
    writes = c.failing_step == 1 ? 0 : c.failing_step == 2 ? calls.writes_before_label : kNever;
    reads = c.failing_step == 3 ? calls.reads_before_mount : kNever;
    static FS_Error result, status_after, stat_after, restarted;
    static StorageStatus status;
    static SDInfo info;
    with_fat_storage([](Storage* storage) {
        fatfs_image_disk_fail_after(0, writes, reads);
        result = storage_sd_format(storage, "/ext");
        fatfs_image_disk_fail_after(0, kNever, kNever);
        status = storage->storage[ST_EXT].status;
        status_after = storage_sd_status(storage, "/ext");
        stat_after = storage_common_stat(storage, "/ext/before.txt", nullptr);
        storage_sd_info(storage, "/ext", &info);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(status, c.status);
    if (c.failing_step == 0) {
        EXPECT_EQ(status_after, FSE_OK);
        EXPECT_EQ(stat_after, FSE_NOT_EXIST);  // the volume is new
        EXPECT_STREQ(info.label, "MORLUND SD");
        auto r = run("mlabel -s " + disk.mtools(2) + " ::");
        EXPECT_THAT(r.output, ::testing::HasSubstr("MORLUND SD"));
        r = disk.fsck(2);
        EXPECT_EQ(r.status, 0) << r.output;
    } else {
        EXPECT_EQ(status_after, FSE_NOT_READY);
        EXPECT_EQ(stat_after, FSE_NOT_READY);
    }
    with_fat_storage([](Storage* storage) { restarted = storage_sd_status(storage, "/ext"); });
    EXPECT_EQ(restarted, FSE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FormatWalk,
    ::testing::Values(FormatCase{"Succeeds", 0, FSE_OK, StorageStatusOK},
                      FormatCase{"MakingTheFileSystemFails", 1, FSE_INTERNAL,
                                 StorageStatusNotAccessible},
                      FormatCase{"LabelFails", 2, FSE_INTERNAL, StorageStatusNoFS},
                      FormatCase{"MountFails", 3, FSE_INTERNAL, StorageStatusNotMounted}),
    [](const auto& info) { return std::string(info.param.name); });

// An 8 GiB card: after the repartitioning the second volume holds about 7.75 GiB, and its total
// and free bytes, and its KiB figures, are right past 4 GiB, on exFAT and after a format (FAT32).
TEST(StorageExt, VolumeSizesPastFourGibibytes) {
    TempDir dir;
    const std::string image = dir.file("emmc.img");
    ASSERT_TRUE(fatfs_image_disk_create(image.c_str(), uint64_t{8} << 30));
    ASSERT_TRUE(fatfs_image_disk_attach(0, image.c_str()));
    static FS_Error partitioned;
    with_fat_storage(
        [](Storage* storage) { partitioned = storage_sd_make_filesystem(storage, "/"); }, false);
    ASSERT_EQ(partitioned, FSE_OK);

    struct Sizes {
        FS_Error error;
        uint64_t total, free;
        SDInfo info;
    };
    static Sizes as_made, formatted;
    static FS_Error format_error;
    with_fat_storage([](Storage* storage) {
        as_made.error =
            storage_common_fs_info(storage, "/ext", &as_made.total, &as_made.free, nullptr);
        storage_sd_info(storage, "/ext", &as_made.info);
        format_error = storage_sd_format(storage, "/ext");
        formatted.error =
            storage_common_fs_info(storage, "/ext", &formatted.total, &formatted.free, nullptr);
        storage_sd_info(storage, "/ext", &formatted.info);
    });
    ASSERT_EQ(format_error, FSE_OK);
    for (const auto& [sizes, type] :
         {std::pair{&as_made, FST_EXFAT}, std::pair{&formatted, FST_FAT32}}) {
        SCOPED_TRACE(sd_api_get_fs_type_text(type));
        ASSERT_EQ(sizes->error, FSE_OK);
        EXPECT_EQ(sizes->info.fs_type, type);
        EXPECT_GT(sizes->total, uint64_t{7} << 30);
        EXPECT_LT(sizes->total, uint64_t{8} << 30);
        EXPECT_GT(sizes->free, sizes->total - (uint64_t{16} << 20));
        EXPECT_LE(sizes->free, sizes->total);
        EXPECT_EQ(uint64_t{sizes->info.kb_total}, sizes->total / 512 / 1024 * 512);
        EXPECT_EQ(uint64_t{sizes->info.kb_free}, sizes->free / 512 / 1024 * 512);
    }
    fatfs_image_disk_detach(0);
}

// A session of everyday calls through the client API on both volumes: folders, files of many
// requests, appends, truncation, renames in place, removals, a copy across volumes and many long
// names. Afterwards the checker finds both volumes clean, and the files hold the same bytes: as
// mcopy gives them on FAT, as a fresh mount of the library reads them on exFAT (the volumes a
// repartitioned card has), which mtools cannot read.
struct SessionLayout {
    const char* name;
    std::vector<PartitionFormat> parts;
};

class ScriptedSession : public ::testing::TestWithParam<SessionLayout> {};

TEST_P(ScriptedSession, IsCleanForTheHostTools) {
    TempDir dir;
    TestDisk disk(dir, GetParam().parts);
    const bool fat = disk.peers(2) == Peers::fat;
    constexpr int kMany = 40;
    // The first step that failed, or 0.
    static int failed_step;
    failed_step = 0;
    with_fat_storage([](Storage* storage) {
        int step = 0;
        auto check = [&step](bool ok) {
            ++step;
            if (!ok && failed_step == 0) failed_step = step;
        };
        check(storage_simply_mkdir(storage, "/ext/docs"));
        check(storage_simply_mkdir(storage, "/ext/docs/deep folder"));
        check(write_pattern(storage, "/ext/docs/deep folder/big.bin", 300000, 1));
        check(write_pattern(storage, "/ext/small.txt", 5, 2));
        check(write_pattern(storage, "/ext/cut.bin", 10000, 3));
        check(write_pattern(storage, "/ext/gone.txt", 100, 4));
        File* file = storage_file_alloc(storage);
        check(storage_file_open(file, "/ext/small.txt", FSAM_WRITE, FSOM_OPEN_APPEND) &&
              storage_file_write(file, "appended", 8) == 8 && storage_file_close(file));
        check(storage_file_open(file, "/ext/cut.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING) &&
              storage_file_seek(file, 4000, true) && storage_file_truncate(file) &&
              storage_file_close(file));
        storage_file_free(file);
        check(storage_common_rename(storage, "/ext/small.txt", "/ext/docs/moved.txt") == FSE_OK);
        check(storage_common_rename(storage, "/ext/docs/deep folder", "/ext/deep moved") == FSE_OK);
        check(storage_common_remove(storage, "/ext/gone.txt") == FSE_OK);
        check(storage_common_copy(storage, "/ext/deep moved/big.bin", "/bkp/big copy.bin") ==
              FSE_OK);
        check(storage_simply_mkdir(storage, "/ext/many"));
        for (int i = 0; i < kMany; ++i) {
            char path[96];
            snprintf(path, sizeof path, "/ext/many/file number %d with a long name.txt", i);
            check(write_pattern(storage, path, 100 * i + 1, 10 + i));
        }
    });
    ASSERT_EQ(failed_step, 0);

    for (int part : {1, 2}) {
        auto r = disk.fsck(part);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    auto expect_file = [&](int part, const std::string& path, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> got;
        if (fat) {
            const std::string out = dir.file("out.bin");
            auto r = run("mcopy -n -o " + disk.mtools(part) + " " + quote("::" + path) + " " +
                         quote(out));
            ASSERT_EQ(r.status, 0) << path << ": " << r.output;
            got = read_host_file(out);
        } else {
            Volumes volumes;
            ASSERT_EQ(read_file(std::to_string(part - 1) + ":" + path, &got), FR_OK) << path;
        }
        EXPECT_EQ(got, bytes) << path;
    };
    std::vector<uint8_t> moved = pattern(5, 2);
    for (const char c : std::string("appended")) moved.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> cut = pattern(10000, 3);
    cut.resize(4000);
    expect_file(2, "/deep moved/big.bin", pattern(300000, 1));
    expect_file(2, "/docs/moved.txt", moved);
    expect_file(2, "/cut.bin", cut);
    expect_file(1, "/big copy.bin", pattern(300000, 1));
    for (int i = 0; i < kMany; ++i) {
        expect_file(2, "/many/file number " + std::to_string(i) + " with a long name.txt",
                    pattern(100 * i + 1, 10 + i));
    }
    Volumes volumes;
    std::vector<std::string> names;
    for (const char* folder : {"1:/", "1:/docs"}) {
        for (const FILINFO& info : list_dir(folder)) names.push_back(info.fname);
    }
    EXPECT_THAT(names,
                ::testing::IsSupersetOf({"docs", "deep moved", "cut.bin", "many", "moved.txt"}));
    for (const char* gone : {"gone.txt", "small.txt", "deep folder"}) {
        EXPECT_THAT(names, ::testing::Not(::testing::Contains(gone)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScriptedSession,
                         ::testing::Values(SessionLayout{"Fat", kLayout},
                                           SessionLayout{"Exfat",
                                                         {{32768, "-c 512", Peers::exfat},
                                                          {139264, "-c 4K", Peers::exfat}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
