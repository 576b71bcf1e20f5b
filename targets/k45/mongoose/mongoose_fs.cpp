// The network layer's file system over the storage service; see mongoose_fs.h.
#include "mongoose_fs.h"

#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "storage.h"

namespace {

constexpr const char* kTag = "MongooseGlue";
constexpr uint16_t kNameSize = 256;  // a directory entry's name, up to 255 bytes

// The record "storage", open while an operation runs.
class StorageRecord {
  public:
    // Opens the record when constructed and closes it when destroyed, so each operation below
    // holds it for its whole body and releases it on every return, early ones included; copying is
    // deleted because a copy would close the record a second time.
    StorageRecord() : storage_(static_cast<Storage*>(vesk_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { vesk_record_close(RECORD_STORAGE); }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

  private:
    Storage* storage_;
};

int fs_stat(const char* path, size_t* size, time_t* mtime) {
    vesk_log_debug(kTag, "fs_stat: %s", path);
    StorageRecord storage;
    FileInfo info{};
    if (storage_common_stat(storage.get(), path, &info) != FSE_OK) return 0;
    // The size passes through uint32_t, so only its low 32 bits reach `size`.
    if (size != nullptr) *size = static_cast<size_t>(static_cast<uint32_t>(info.size));
    if (mtime != nullptr) {
        uint32_t timestamp = 0;
        storage_common_timestamp(storage.get(), path, &timestamp);
        *mtime = static_cast<time_t>(static_cast<uint64_t>(timestamp));
    }
    // A found entry is always reported as readable and writable; a directory also gets MG_FS_DIR,
    // and a failed lookup returns 0 above.
    return MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
}

void fs_list(const char* path, void (*fn)(const char*, void*), void* userdata) {
    vesk_log_debug(kTag, "fs_list: %s", path);
    StorageRecord storage;
    File* dir = storage_file_alloc(storage.get());
    // If the directory cannot be opened, `fn` is never called, but the handle is still closed and
    // freed below.
    if (storage_dir_open(dir, path)) {
        char name[kNameSize];
        FileInfo info{};
        while (storage_dir_read(dir, &info, name, sizeof name)) fn(name, userdata);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

void* fs_open(const char* path, int flags) {
    vesk_log_debug(kTag, "fs_open: %s (flags: 0x%x)", path, static_cast<unsigned>(flags));
    // Directories are not opened through this call; their names are listed by fs_list.
    if (flags & MG_FS_DIR) {
        vesk_log_warn(kTag, "TODO: %s MG_FS_DIR", "fs_open");
        return nullptr;
    }
    StorageRecord storage;
    File* file = storage_file_alloc(storage.get());
    const bool write = (flags & MG_FS_WRITE) != 0;
    // Writing opens with read-write access in append mode, while reading only opens a file that
    // already exists: flags MG_FS_WRITE give FSAM_READ_WRITE with FSOM_OPEN_APPEND, and flags 0
    // give FSAM_READ with FSOM_OPEN_EXISTING.
    if (!storage_file_open(file, path, write ? FSAM_READ_WRITE : FSAM_READ,
                           write ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING)) {
        // The handle is released on failure, so a null return leaves nothing for the caller to
        // free.
        storage_file_close(file);
        storage_file_free(file);
        return nullptr;
    }
    // The handle outlives this call's record; fs_close is the place that closes and frees it.
    return file;
}

void fs_close(void* fd) {
    vesk_log_debug(kTag, "fs_close: fd=%p", fd);
    StorageRecord storage;
    File* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buf, size_t len) {
    StorageRecord storage;
    const size_t n = storage_file_read(static_cast<File*>(fd), buf, len);
    vesk_log_trace(kTag, "fs_read: fd=%p, len=%zu, result=%zu", fd, len, n);
    return n;
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    vesk_log_trace(kTag, "fs_write: fd=%p, len=%zu", fd, len);
    StorageRecord storage;
    const size_t n = storage_file_write(static_cast<File*>(fd), buf, len);
    vesk_log_trace(kTag, "fs_write: result=%zu", n);
    return n;
}

size_t fs_seek(void* fd, size_t offset) {
    StorageRecord storage;
    // The storage service seeks within 32 bits: a larger offset fails rather than wraps.
    const auto offset32 = static_cast<uint32_t>(offset);
    // Where size_t is wider than 32 bits, offset 0x100000000 casts to 0, which differs from
    // `offset`, so no seek is attempted and 0 is returned.
    const bool ok = offset32 == offset && storage_file_seek(static_cast<File*>(fd), offset32, true);
    vesk_log_debug(kTag, "fs_seek: fd=%p, offset=%zu, result=%zu", fd, offset,
                   static_cast<size_t>(ok));
    return ok ? 1 : 0;
}

bool fs_rename(const char* from, const char* to) {
    vesk_log_debug(kTag, "fs_rename: %s -> %s", from, to);
    StorageRecord storage;
    return storage_common_rename(storage.get(), from, to) == FSE_OK;
}

bool fs_remove(const char* path) {
    vesk_log_debug(kTag, "fs_remove: %s", path);
    StorageRecord storage;
    return storage_common_remove(storage.get(), path) == FSE_OK;
}

bool fs_mkdir(const char* path) {
    vesk_log_debug(kTag, "fs_mkdir: %s", path);
    StorageRecord storage;
    const FS_Error error = storage_common_mkdir(storage.get(), path);
    vesk_log_debug(kTag, "fs_mkdir: result=%d", static_cast<int>(error));
    return error == FSE_OK;
}

}  // namespace

// The initializer is positional, so the functions must follow the member order of struct mg_fs.
struct mg_fs mg_fs_morlund = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir,
};

struct mg_fs* http_fs_get(void) {
    return &mg_fs_morlund;
}
