// The file-system driver interface: a table of drivers by letter, and the calls that reach them.
#include "lv_fs.h"

#include <string.h>

#include "lv_internal.h"

namespace {

// One driver per letter A..Z (and the others refused).
constinit lv_fs_drv_t* drivers['Z' - 'A' + 1] = {};

// Only upper-case A..Z have a slot; any other letter, lower case included, gives nullptr.
lv_fs_drv_t** slot(char letter) {
    if (letter < 'A' || letter > 'Z') return nullptr;
    return &drivers[letter - 'A'];
}

}  // namespace

// Only empties the table; the driver structures themselves are not touched.
void lv_fs_core_deinit(void) {
    memset(drivers, 0, sizeof drivers);
}

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    memset(drv, 0, sizeof *drv);
}

// A letter already registered is taken over by the later driver, and the table keeps only the
// pointer, so drv must outlive its registration.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    lv_fs_drv_t** s = slot(drv->letter);
    if (s == nullptr) {
        LV_LOG_WARN("drive letter %c is not A..Z", drv->letter);
        return;
    }
    *s = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    lv_fs_drv_t** s = slot(letter);
    return s != nullptr ? *s : nullptr;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (drv == nullptr) return false;
    // A driver without ready_cb counts as always ready.
    return drv->ready_cb == nullptr || drv->ready_cb(drv);
}

// A path of the form "X:..." names drive X: "S:/img.bin" gives 'S', and lv_fs_get_driver_path
// gives "/img.bin". A path without the prefix goes to the default drive letter unchanged. Checking
// path[0] first keeps an empty path from being read past its end.
char lv_fs_get_letter(const char* path) {
    if (path[0] != '\0' && path[1] == ':') return path[0];
    return LV_FS_DEFAULT_DRIVE_LETTER;
}

const char* lv_fs_get_driver_path(const char* path) {
    if (path[0] != '\0' && path[1] == ':') return path + 2;
    return path;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    // Cleared first, so after any failure drv is nullptr, and close, read, write, seek and tell
    // return LV_FS_RES_INV_PARAM for this file.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    if (path == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(lv_fs_get_letter(path));
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    if (drv->ready_cb != nullptr && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* f = drv->open_cb(drv, lv_fs_get_driver_path(path), mode);
    // A driver signals a failed open only by a null handle, so the cause is reported as unknown.
    if (f == nullptr) return LV_FS_RES_UNKNOWN;
    file_p->file_d = f;
    file_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = LV_FS_RES_NOT_IMP;
    // The file is detached whether or not the driver closes it, so a second close returns
    // LV_FS_RES_INV_PARAM.
    if (file_p->drv->close_cb != nullptr) res = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    // got stays 0 when there is no driver or read_cb, so br is always written, with 0 on those
    // failures.
    uint32_t got = 0;
    lv_fs_res_t res = LV_FS_RES_INV_PARAM;
    if (file_p->drv != nullptr) {
        res = file_p->drv->read_cb == nullptr
                  ? LV_FS_RES_NOT_IMP
                  : file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &got);
    }
    if (got > btr) got = btr;  // a driver never reports more than was asked
    if (br != nullptr) *br = got;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t put = 0;
    lv_fs_res_t res = LV_FS_RES_INV_PARAM;
    if (file_p->drv != nullptr) {
        res = file_p->drv->write_cb == nullptr
                  ? LV_FS_RES_NOT_IMP
                  : file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &put);
    }
    // Unlike lv_fs_read, the count is passed on unclamped.
    if (bw != nullptr) *bw = put;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

// pos is set to 0 before any check, so it must not be null, and it stays 0 when there is no driver
// or tell_cb.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    if (path == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(lv_fs_get_letter(path));
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    if (drv->ready_cb != nullptr && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, lv_fs_get_driver_path(path));
    if (d == nullptr) return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = d;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    // The name is emptied first, so the early failures leave an empty string; when fn_len is 0,
    // nothing is written at all.
    if (fn_len > 0) fn[0] = '\0';
    if (rddir_p->drv == nullptr || fn_len == 0) return LV_FS_RES_INV_PARAM;
    if (rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    const lv_fs_res_t res = rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
    fn[fn_len - 1] = '\0';  // terminated whatever the driver wrote
    return res;
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if (rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = LV_FS_RES_NOT_IMP;
    if (rddir_p->drv->dir_close_cb != nullptr) {
        res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    }
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}
