// Copies and renames on real FAT volumes: the storage service runs on its FAT back end on an
// image made by sfdisk and mkfs.fat; trees go in and come out with mtools and are compared with
// diff -r, and fsck.fat checks the volumes afterwards. Renames within a volume are the library's
// own, in place; renames across volumes copy and remove.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include <storage.h>
#include <vesk/core/memmgr.h>

#include "fat_card.h"
#include "fat_test_support.h"

using namespace fat_test;
using namespace storage_test;

namespace {

// Fills a volume with one file until `room` bytes are free.
void fill_until(Storage* storage, const char* volume, const char* path, uint64_t room) {
    uint64_t free_space = 0;
    storage_common_fs_info(storage, volume, nullptr, &free_space, nullptr);
    if (free_space <= room) return;
    constexpr size_t kChunk = 32768;
    auto* chunk = static_cast<uint8_t*>(memmgr_calloc(1, kChunk));
    File* file = storage_file_alloc(storage);
    storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    for (uint64_t left = free_space - room; left > 0;) {
        const size_t piece = left < kChunk ? static_cast<size_t>(left) : kChunk;
        if (storage_file_write(file, chunk, piece) != piece) break;
        left -= piece;
    }
    storage_file_free(file);
    memmgr_free(chunk);
}

const std::vector<PartitionFormat> kLayout = {{4096, "-F 12"}, {32768, "-F 16 -s 1"}};

// A tree of three folder levels with long names, an empty folder and a file of more than one
// request, made on the host, put on /ext with mcopy, copied by the service within /ext and to
// /bkp, then renamed within /ext: what mcopy takes out again equals the source under diff -r.
TEST(StorageOnFat, RecursiveCopyAndRenameGiveTheSameTree) {
    TempDir dir;
    const std::string host = dir.file("src");
    ASSERT_EQ(run("mkdir -p " + quote(host + "/Level One/level two/Level Three") + " " +
                  quote(host + "/Level One/empty folder"))
                  .status,
              0);
    write_host_file(host + "/top file.txt", pattern(1000, 1));
    write_host_file(host + "/Level One/large.bin", pattern(70000, 2));
    write_host_file(host + "/Level One/level two/c.txt", pattern(10, 3));
    write_host_file(host + "/Level One/level two/Level Three/deep file.bin", pattern(5000, 4));
    write_host_file(host + "/Level One/level two/Level Three/empty.txt", {});
    TestDisk disk(dir, kLayout);
    auto r = run("mcopy -s -Q " + disk.mtools(2) + " " + quote(host) + " ::/");
    ASSERT_EQ(r.status, 0) << r.output;

    static FS_Error copied, copied_across, renamed;
    static bool copy_gone;
    with_fat_storage([](Storage* storage) {
        copied = storage_copy_recursive(storage, "/ext/src", "/ext/copy");
        copied_across = storage_common_copy(storage, "/ext/src", "/bkp/across");
        renamed = storage_common_rename(storage, "/ext/copy", "/ext/renamed");
        copy_gone = !storage_common_exists(storage, "/ext/copy");
    });
    EXPECT_EQ(copied, FSE_OK);
    EXPECT_EQ(copied_across, FSE_OK);
    EXPECT_EQ(renamed, FSE_OK);
    EXPECT_TRUE(copy_gone);

    for (const auto& [part, folder] : {std::pair{2, "renamed"}, std::pair{1, "across"}}) {
        const std::string out = dir.file(std::string("out-") + folder);
        r = run("mkdir -p " + quote(out) + " && mcopy -s -n " + disk.mtools(part) + " ::/" +
                folder + " " + quote(out) + "/");
        ASSERT_EQ(r.status, 0) << r.output;
        r = run("diff -r " + quote(host) + " " + quote(out + "/" + folder));
        EXPECT_EQ(r.status, 0) << folder << ": " << r.output;
        r = disk.fsck(part);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// On nearly full volumes a copy and a rename to the other volume fail, and the source stays
// whole with no partial copy left behind; a rename within the volume needs no room and moves the
// file in place.
TEST(StorageOnFat, ANearlyFullVolumeFailsCopiesButRenamesInPlace) {
    TempDir dir;
    const std::string source = dir.file("source.bin");
    write_host_file(source, pattern(300000, 9));
    TestDisk disk(dir, kLayout);
    auto r = run("mcopy " + disk.mtools(2) + " " + quote(source) + " ::/source.bin");
    ASSERT_EQ(r.status, 0) << r.output;

    static FS_Error copy_error, across_error, rename_error;
    static bool left_behind, source_gone;
    with_fat_storage([](Storage* storage) {
        fill_until(storage, "/ext", "/ext/filler.bin", 100000);
        fill_until(storage, "/bkp", "/bkp/filler.bin", 100000);
        copy_error = storage_common_copy(storage, "/ext/source.bin", "/ext/copy.bin");
        across_error = storage_common_rename(storage, "/ext/source.bin", "/bkp/source.bin");
        left_behind = storage_common_exists(storage, "/ext/copy.bin") ||
                      storage_common_exists(storage, "/bkp/source.bin");
        rename_error = storage_common_rename(storage, "/ext/source.bin", "/ext/moved.bin");
        source_gone = !storage_common_exists(storage, "/ext/source.bin");
    });
    EXPECT_EQ(copy_error, FSE_INTERNAL);
    EXPECT_EQ(across_error, FSE_INTERNAL);
    EXPECT_FALSE(left_behind);
    EXPECT_EQ(rename_error, FSE_OK);
    EXPECT_TRUE(source_gone);

    r = run("mcopy -n " + disk.mtools(2) + " ::/moved.bin " + quote(dir.file("out.bin")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_host_file(dir.file("out.bin")), pattern(300000, 9));
    for (int part : {1, 2}) {
        r = disk.fsck(part);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
