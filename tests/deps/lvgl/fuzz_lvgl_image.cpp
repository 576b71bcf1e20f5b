// The image decoders over one input, read from a buffer of exactly its size so that the
// sanitizers see any read past it. Whatever a decoder accepts must be within the limits and of
// the size its header gave; whatever it refuses leaves nothing allocated.
#include "fuzz_lvgl_image.h"

#include <stdlib.h>
#include <string.h>

#include "lvgl.h"

namespace {

struct Input {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;
};

Input input{};
Input open_file{};

void* fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    if (strcmp(path, "/in") != 0) return nullptr;
    open_file = input;
    return &open_file;
}
lv_fs_res_t fs_close(lv_fs_drv_t*, void*) {
    return LV_FS_RES_OK;
}
lv_fs_res_t fs_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    auto* in = static_cast<Input*>(f);
    const uint32_t left = in->pos < in->size ? in->size - in->pos : 0;
    *br = btr < left ? btr : left;
    if (*br != 0) memcpy(buf, in->data + in->pos, *br);
    in->pos += *br;
    return LV_FS_RES_OK;
}
lv_fs_res_t fs_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    auto* in = static_cast<Input*>(f);
    const uint64_t base = whence == LV_FS_SEEK_SET   ? 0
                          : whence == LV_FS_SEEK_CUR ? in->pos
                                                     : in->size;
    if (base + pos > UINT32_MAX) return LV_FS_RES_INV_PARAM;
    in->pos = static_cast<uint32_t>(base + pos);
    return LV_FS_RES_OK;
}
lv_fs_res_t fs_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = static_cast<Input*>(f)->pos;
    return LV_FS_RES_OK;
}

lv_fs_drv_t drive;

void check_decoded(const lv_image_decoder_dsc_t& dsc) {
    const lv_draw_buf_t* d = dsc.decoded;
    if (d == nullptr || d->header.cf != LV_COLOR_FORMAT_ARGB8888 || d->header.w != dsc.header.w ||
        d->header.h != dsc.header.h || d->header.w > LV_IMAGE_MAX_SIDE ||
        d->header.h > LV_IMAGE_MAX_SIDE || d->data_size != d->header.w * d->header.h * 4 ||
        d->data_size > LV_IMAGE_MAX_DECODED_SIZE) {
        abort();
    }
    // Every byte is readable.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < d->data_size; i++) sum = sum + d->data[i];
}

void decode(const void* src) {
    lv_image_header_t header{};
    const lv_result_t info = lv_image_decoder_get_info(src, &header);
    lv_image_decoder_dsc_t dsc;
    if (lv_image_decoder_open(&dsc, src, nullptr) == LV_RESULT_OK) {
        if (info != LV_RESULT_OK) abort();
        check_decoded(dsc);
        lv_image_decoder_close(&dsc);
    }
    // Through the cache as a draw task would take it.
    lv_image_cache_entry_t* e = lv_image_cache_acquire(src);
    if (e != nullptr) lv_image_cache_release(e);
    lv_image_cache_drop(nullptr);
}

}  // namespace

void lvgl_image_fuzz_one(const uint8_t* data, size_t size) {
    if (size > 4 * 1024 * 1024) return;
    auto* copy = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (size != 0) memcpy(copy, data, size);
    lv_fs_drv_init(&drive);
    drive.letter = 'F';
    drive.open_cb = fs_open;
    drive.close_cb = fs_close;
    drive.read_cb = fs_read;
    drive.seek_cb = fs_seek;
    drive.tell_cb = fs_tell;
    lv_fs_drv_register(&drive);
    input = {copy, static_cast<uint32_t>(size), 0};
    decode("F:/in");

    // The same bytes as a descriptor: the header, then the data in a buffer of its own size.
    if (size >= 12) {
        lv_image_dsc_t dsc{};
        dsc.header.magic = copy[0];
        dsc.header.cf = copy[1];
        dsc.header.flags = copy[2] | (copy[3] << 8);
        dsc.header.w = copy[4] | (copy[5] << 8);
        dsc.header.h = copy[6] | (copy[7] << 8);
        dsc.header.stride = copy[8] | (copy[9] << 8);
        const size_t rest = size - 12;
        auto* body = static_cast<uint8_t*>(malloc(rest == 0 ? 1 : rest));
        if (rest != 0) memcpy(body, copy + 12, rest);
        dsc.data = body;
        dsc.data_size = static_cast<uint32_t>(rest);
        if (dsc.header.magic == LV_IMAGE_HEADER_MAGIC) decode(&dsc);
        free(body);
    }
    free(copy);
}
