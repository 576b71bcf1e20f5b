// Copies and renames on real FAT volumes: the storage service runs on an image made by sfdisk
// and mkfs.fat, through a stand-in back end that maps the FS_Api slots straight onto the FAT
// library; trees go in and come out with mtools and are compared with diff -r, and fsck.fat
// checks the volumes afterwards.
//
// The stand-in has what the client's copies and renames need and no more: no rename slot (the
// library has no f_rename, so every rename takes the copy road), no format, no card information.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include <filesystem_api.h>
#include <storage.h>
#include <storage_service.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "fat_test_support.h"
#include "firmware_test_support.h"

using namespace fat_test;
using namespace vesk_test;

namespace {

struct FatVolume {
    FATFS fs;
    char prefix[4];
};

// Outside the firmware heap, which each run resets.
FatVolume g_volumes[2];

FatVolume* volume_of(StorageData* storage) {
    return static_cast<FatVolume*>(storage->data);
}

FS_Error map_result(FRESULT result) {
    switch (result) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}

bool set(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = map_result(result);
    return file->error_id == FSE_OK;
}

template <typename Object>
Object* object_of(StorageData* storage, File* file) {
    StorageFile* entry = storage_get_file(file, storage);
    return entry ? static_cast<Object*>(entry->file_data) : nullptr;
}

// The object is attached before the call, so a failed open keeps it until the close.
template <typename Object>
Object* attach(StorageData* storage, File* file) {
    auto* object = static_cast<Object*>(memmgr_calloc(1, sizeof(Object)));
    storage_get_file(file, storage)->file_data = object;
    return object;
}

template <typename Object>
bool detach(StorageData* storage, File* file, FRESULT (*close)(Object*)) {
    auto* object = object_of<Object>(storage, file);
    const FRESULT result = close(object);
    memmgr_free(object);
    storage_get_file(file, storage)->file_data = nullptr;
    return set(file, result);
}

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access,
               FS_OpenMode mode) {
    BYTE fat_mode = access & (FA_READ | FA_WRITE);
    if (mode & FSOM_OPEN_ALWAYS) fat_mode |= FA_OPEN_ALWAYS;
    if (mode & FSOM_OPEN_APPEND) fat_mode |= FA_OPEN_APPEND;
    if (mode & FSOM_CREATE_NEW) fat_mode |= FA_CREATE_NEW;
    if (mode & FSOM_CREATE_ALWAYS) fat_mode |= FA_CREATE_ALWAYS;
    return set(file, f_open(attach<FIL>(storage, file), path, fat_mode));
}

bool file_close(StorageData* storage, File* file) {
    return detach<FIL>(storage, file, f_close);
}

uint32_t file_read(StorageData* storage, File* file, void* buff, uint32_t count) {
    UINT moved = 0;
    set(file, f_read(object_of<FIL>(storage, file), buff, count, &moved));
    return moved;
}

uint32_t file_write(StorageData* storage, File* file, const void* buff, uint32_t count) {
    UINT moved = 0;
    set(file, f_write(object_of<FIL>(storage, file), buff, count, &moved));
    return moved;
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = object_of<FIL>(storage, file);
    return set(file, f_lseek(fil, from_start ? offset : f_tell(fil) + offset));
}

uint64_t file_tell(StorageData* storage, File* file) {
    set(file, FR_OK);
    return f_tell(object_of<FIL>(storage, file));
}

bool file_truncate(StorageData* storage, File* file) {
    return set(file, f_truncate(object_of<FIL>(storage, file)));
}

uint64_t file_size(StorageData* storage, File* file) {
    set(file, FR_OK);
    return f_size(object_of<FIL>(storage, file));
}

bool file_sync(StorageData* storage, File* file) {
    return set(file, f_sync(object_of<FIL>(storage, file)));
}

bool file_eof(StorageData* storage, File* file) {
    set(file, FR_OK);
    return f_eof(object_of<FIL>(storage, file));
}

bool dir_open(StorageData* storage, File* file, const char* path) {
    return set(file, f_opendir(attach<DIR>(storage, file), path));
}

bool dir_close(StorageData* storage, File* file) {
    return detach<DIR>(storage, file, f_closedir);
}

void fill_info(const FILINFO& info, FileInfo* fileinfo) {
    if (!fileinfo) return;
    fileinfo->flags = (info.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    fileinfo->size = info.fsize;
}

bool dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name,
              uint16_t name_length) {
    FILINFO info = {};
    if (!set(file, f_readdir(object_of<DIR>(storage, file), &info))) return false;
    if (info.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    fill_info(info, fileinfo);
    if (name && name_length > 0) snprintf(name, name_length, "%s", info.fname);
    return true;
}

bool dir_rewind(StorageData* storage, File* file) {
    return set(file, f_readdir(object_of<DIR>(storage, file), nullptr));
}

FS_Error common_stat(StorageData*, const char* path, FileInfo* fileinfo) {
    FILINFO info = {};
    const FRESULT result = f_stat(path, &info);
    if (result == FR_OK) fill_info(info, fileinfo);
    return map_result(result);
}

FS_Error common_remove(StorageData*, const char* path) {
    return map_result(f_unlink(path));
}

FS_Error common_mkdir(StorageData*, const char* path) {
    return map_result(f_mkdir(path));
}

FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total, uint64_t* free) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(volume_of(storage)->prefix, &free_clusters, &fs);
    if (result != FR_OK) return map_result(result);
    const uint64_t cluster = uint64_t{fs->csize} * 512;
    if (total) *total = (fs->n_fatent - 2) * cluster;
    if (free) *free = free_clusters * cluster;
    return FSE_OK;
}

bool common_equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

FS_Error storage_mount(StorageData* storage) {
    const FRESULT result = f_mount(&volume_of(storage)->fs, volume_of(storage)->prefix, 1);
    if (result == FR_OK) storage->status = StorageStatusOK;
    return map_result(result);
}

FS_Error storage_unmount(StorageData* storage) {
    const FRESULT result = f_mount(nullptr, volume_of(storage)->prefix, 0);
    if (result == FR_OK) storage->status = StorageStatusNotReady;
    return map_result(result);
}

FS_Error storage_not_here(StorageData*) {
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_info(StorageData*, SDInfo*) {
    return FSE_NOT_IMPLEMENTED;
}

const char* storage_prefix(StorageData* storage) {
    return volume_of(storage)->prefix;
}

const FS_Api kFatFsApi = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size,
     file_sync, file_eof},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_fs_info, common_equivalent_path, nullptr},
    {storage_mount, storage_unmount, storage_not_here, storage_info, storage_prefix},
};

FS_Error card_ready() {
    return FSE_OK;
}

void bind_volume(StorageData* storage, uint8_t logical_unit) {
    FatVolume* volume = &g_volumes[logical_unit];
    *volume = {};
    const char prefix[] = {static_cast<char>('0' + logical_unit), ':', '/', '\0'};
    memcpy(volume->prefix, prefix, sizeof prefix);
    storage->fs_api = &kFatFsApi;
    storage->data = volume;
}

FS_Error no_partitions() {
    return FSE_NOT_IMPLEMENTED;
}

uint32_t clock_seconds() {
    return 1000;
}

const StorageBackend kFatBackend = {card_ready, bind_volume, no_partitions, clock_seconds, nullptr};

// The service on the FAT back end, its writes unlocked on /bkp too.
Storage* start_fat_storage() {
    VeskThread* thread = vesk_thread_alloc_service(
        "StorageSrv", 8192, [](void*) -> int32_t { storage_srv_run(&kFatBackend); }, nullptr);
    vesk_thread_set_appid(thread, "storage");
    vesk_thread_start(thread);
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, false);
    return storage;
}

// After a run: the volumes the service mounted are let go, so that the tools see them whole.
void release_volumes() {
    f_mount(nullptr, "0:/", 0);
    f_mount(nullptr, "1:/", 0);
}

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
    run_firmware(
        [] {
            Storage* storage = start_fat_storage();
            copied = storage_copy_recursive(storage, "/ext/src", "/ext/copy");
            copied_across = storage_common_copy(storage, "/ext/src", "/bkp/across");
            renamed = storage_common_rename(storage, "/ext/copy", "/ext/renamed");
            copy_gone = !storage_common_exists(storage, "/ext/copy");
        },
        virtual_time());
    release_volumes();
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

// On nearly full volumes a copy, a rename within the volume (which copies here) and a rename to
// the other volume all fail, and the source stays whole; no partial copy is left behind.
TEST(StorageOnFat, ANearlyFullVolumeFailsCopiesAndKeepsTheSource) {
    TempDir dir;
    const std::string source = dir.file("source.bin");
    write_host_file(source, pattern(300000, 9));
    TestDisk disk(dir, kLayout);
    auto r = run("mcopy " + disk.mtools(2) + " " + quote(source) + " ::/source.bin");
    ASSERT_EQ(r.status, 0) << r.output;

    static FS_Error copy_error, rename_error, across_error;
    static bool left_behind;
    run_firmware(
        [] {
            Storage* storage = start_fat_storage();
            fill_until(storage, "/ext", "/ext/filler.bin", 100000);
            fill_until(storage, "/bkp", "/bkp/filler.bin", 100000);
            copy_error = storage_common_copy(storage, "/ext/source.bin", "/ext/copy.bin");
            rename_error = storage_common_rename(storage, "/ext/source.bin", "/ext/moved.bin");
            across_error = storage_common_rename(storage, "/ext/source.bin", "/bkp/source.bin");
            left_behind = storage_common_exists(storage, "/ext/copy.bin") ||
                          storage_common_exists(storage, "/ext/moved.bin") ||
                          storage_common_exists(storage, "/bkp/source.bin");
        },
        virtual_time());
    release_volumes();
    EXPECT_EQ(copy_error, FSE_INTERNAL);
    EXPECT_EQ(rename_error, FSE_INTERNAL);
    EXPECT_EQ(across_error, FSE_INTERNAL);
    EXPECT_FALSE(left_behind);

    r = run("mcopy -n " + disk.mtools(2) + " ::/source.bin " + quote(dir.file("out.bin")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_host_file(dir.file("out.bin")), pattern(300000, 9));
    for (int part : {1, 2}) {
        r = disk.fsck(part);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
