// A file-system driver over files held in memory, for the tests of the file-system interface
// and of the image decoders: files by path, read, written and listed through the callbacks.
#pragma once

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "lvgl.h"

// Each instance serves one drive letter: the constructor registers the driver, and the static
// callbacks get the instance back through user_data. Files are byte vectors keyed by the path
// exactly as the library passes it.
class MemoryFs {
  public:
    // Open handles hold pointers into these vectors, which stay valid while other paths are added,
    // so an entry must not be erased while a handle to it is open.
    std::map<std::string, std::vector<uint8_t>> files;
    // Every open call is recorded in order, including ones that fail.
    std::vector<std::string> opened;  // the paths the driver was asked for

    explicit MemoryFs(char letter) {
        lv_fs_drv_init(&drv_);
        drv_.letter = letter;
        drv_.user_data = this;
        drv_.open_cb = open;
        drv_.close_cb = close;
        drv_.read_cb = read;
        drv_.write_cb = write;
        drv_.seek_cb = seek;
        drv_.tell_cb = tell;
        drv_.dir_open_cb = dir_open;
        drv_.dir_read_cb = dir_read;
        drv_.dir_close_cb = dir_close;
        // The driver is registered by its address, so the object must stay in place and alive
        // while the library can still call it.
        lv_fs_drv_register(&drv_);
    }

  private:
    struct File {
        std::vector<uint8_t>* data;
        uint32_t pos;
    };
    struct Dir {
        std::vector<std::string> names;
        size_t next;
    };

    static MemoryFs* self(lv_fs_drv_t* drv) { return static_cast<MemoryFs*>(drv->user_data); }

    static void* open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
        MemoryFs* fs = self(drv);
        fs->opened.emplace_back(path);
        auto it = fs->files.find(path);
        if (it == fs->files.end()) {
            // A missing path opened without the write bit fails with null; with it, an empty file
            // is created. An existing file keeps its bytes, and the handle starts at 0.
            if ((mode & LV_FS_MODE_WR) == 0) return nullptr;
            it = fs->files.emplace(path, std::vector<uint8_t>{}).first;
        }
        return new File{&it->second, 0};
    }
    static lv_fs_res_t close(lv_fs_drv_t*, void* f) {
        delete static_cast<File*>(f);
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t read(lv_fs_drv_t*, void* fp, void* buf, uint32_t btr, uint32_t* br) {
        auto* f = static_cast<File*>(fp);
        // Past the end, left is 0 and the read returns 0 bytes; for example, size 10, pos 8 and
        // btr 5 give br 2.
        const size_t left = f->pos < f->data->size() ? f->data->size() - f->pos : 0;
        *br = static_cast<uint32_t>(btr < left ? btr : left);
        if (*br != 0) memcpy(buf, f->data->data() + f->pos, *br);  // an empty file has no data()
        f->pos += *br;
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t write(lv_fs_drv_t*, void* fp, const void* buf, uint32_t btw, uint32_t* bw) {
        auto* f = static_cast<File*>(fp);
        // A write past the end grows the vector and zero-fills the gap: size 4, pos 6 and btw 2
        // resize it to 8, with bytes 4 and 5 zero.
        if (f->data->size() < f->pos + btw) f->data->resize(f->pos + btw);
        memcpy(f->data->data() + f->pos, buf, btw);
        f->pos += btw;
        *bw = btw;
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t seek(lv_fs_drv_t*, void* fp, uint32_t pos, lv_fs_whence_t whence) {
        auto* f = static_cast<File*>(fp);
        // Any whence other than SET or CUR counts from the end; the result is not checked against
        // the size.
        const uint32_t base = whence == LV_FS_SEEK_SET   ? 0
                              : whence == LV_FS_SEEK_CUR ? f->pos
                                                         : static_cast<uint32_t>(f->data->size());
        f->pos = base + pos;
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t tell(lv_fs_drv_t*, void* fp, uint32_t* pos) {
        *pos = static_cast<File*>(fp)->pos;
        return LV_FS_RES_OK;
    }
    static void* dir_open(lv_fs_drv_t* drv, const char* path) {
        auto* d = new Dir{{}, 0};
        const std::string prefix = std::string(path) + "/";
        for (const auto& [name, data] : self(drv)->files) {
            // Names keep whatever follows the prefix, further slashes included, and come in the
            // map's sorted order.
            if (name.rfind(prefix, 0) == 0) d->names.push_back(name.substr(prefix.size()));
        }
        return d;
    }
    static lv_fs_res_t dir_read(lv_fs_drv_t*, void* dp, char* fn, uint32_t fn_len) {
        auto* d = static_cast<Dir*>(dp);
        // Once the names run out, an empty name is returned, which ends the listing.
        const std::string name = d->next < d->names.size() ? d->names[d->next++] : "";
        strncpy(fn, name.c_str(), fn_len);
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t dir_close(lv_fs_drv_t*, void* dp) {
        delete static_cast<Dir*>(dp);
        return LV_FS_RES_OK;
    }

    lv_fs_drv_t drv_;
};
