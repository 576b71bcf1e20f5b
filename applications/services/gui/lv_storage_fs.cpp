// The GUI library's file-system driver over the storage service's files and directories.
#include "lv_storage_fs.h"

#include <stdint.h>

#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include <storage.h>

namespace {

// The record "storage" that lv_storage_driver_init stores as user data and keeps open for as long
// as the driver is registered.
Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

// Every storage failure becomes the same code, so the library cannot tell a missing file from a
// failed write.
lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

// Files exist already: the library reads them, or writes into them in place.
void* open_file(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Only a pure read opens read-only; write, or read and write, both open read-write.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    // On failure the handle is freed here, and the null return is what tells the library that the
    // open failed.
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t close_file(lv_fs_drv_t*, void* file_p) {
    auto* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    // The handle is freed even when the close fails, so the library must not use it after
    // close_cb, whatever the result.
    storage_file_free(file);
    return result_of(ok);
}

lv_fs_res_t read_file(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    const size_t n = storage_file_read(static_cast<File*>(file_p), buf, btr);
    if (br != nullptr) *br = static_cast<uint32_t>(n);
    // Always OK: a short or failed read shows only as a smaller count in *br.
    return LV_FS_RES_OK;
}

lv_fs_res_t write_file(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    const size_t n = storage_file_write(static_cast<File*>(file_p), buf, btw);
    if (bw != nullptr) *bw = static_cast<uint32_t>(n);
    return LV_FS_RES_OK;
}

// From the end, the offset counts back from the size; one past the size lands at 0.
lv_fs_res_t seek_file(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    auto* file = static_cast<File*>(file_p);
    uint64_t target = 0;
    switch (whence) {
        case LV_FS_SEEK_SET:
            target = pos;
            break;
        case LV_FS_SEEK_CUR:
            // pos is unsigned, so a relative seek only moves forward.
            target = storage_file_tell(file) + pos;
            break;
        case LV_FS_SEEK_END: {
            const uint64_t size = storage_file_size(file);
            // For size 100, pos 30 gives 70 and pos 150 gives 0.
            target = pos > size ? 0 : size - pos;
            break;
        }
    }
    return result_of(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t tell_file(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* open_dir(lv_fs_drv_t* drv, const char* path) {
    // A directory uses the same File object as a file and is freed by close_dir.
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

// The next name; an empty name with the failure after the last one or on an error.
lv_fs_res_t read_dir(lv_fs_drv_t*, void* rddir_p, char* fn, uint32_t fn_len) {
    // The storage call takes a 16-bit length, so a buffer length of 70000 is passed as 65535; the
    // file-info argument is null because only the name is wanted.
    const uint16_t length = static_cast<uint16_t>(fn_len > UINT16_MAX ? UINT16_MAX : fn_len);
    const bool ok = storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length);
    // The guard keeps a zero-length buffer from being written.
    if (!ok && fn_len > 0) fn[0] = '\0';
    return result_of(ok);
}

lv_fs_res_t close_dir(lv_fs_drv_t*, void* rddir_p) {
    auto* dir = static_cast<File*>(rddir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

}  // namespace

constinit lv_fs_drv_t lv_storage_fs_driver{};

void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    lv_fs_drv_init(drv);
    drv->letter = 'C';
    // With no cache, every read goes straight to the storage service.
    drv->cache_size = 0;
    drv->open_cb = open_file;
    drv->close_cb = close_file;
    drv->read_cb = read_file;
    drv->write_cb = write_file;
    drv->seek_cb = seek_file;
    drv->tell_cb = tell_file;
    drv->dir_open_cb = open_dir;
    drv->dir_read_cb = read_dir;
    drv->dir_close_cb = close_dir;
    drv->user_data = vesk_record_open(RECORD_STORAGE);
    // Registered last, once the callbacks and user data are set, so the library never sees a
    // half-filled driver.
    lv_fs_drv_register(drv);
}
