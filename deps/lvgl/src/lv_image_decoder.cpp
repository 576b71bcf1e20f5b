// Image sources, the decoders' list and the draw buffers.
#include "lv_image_decoder.h"

#include <string.h>

#include "lv_internal.h"

namespace {

// lv_image_decoder_create pushes at the head, so later decoders are asked before earlier ones, the
// built-in binary decoder included.
constinit lv_image_decoder_t* decoders = nullptr;  // newest first

// Opens a file source for the decoders (the file is left closed for a descriptor).
bool open_source(lv_image_decoder_dsc_t* dsc, const void* src) {
    // Zeroing leaves file.drv null, which close_source and find_decoder read as no open file.
    memset(dsc, 0, sizeof *dsc);
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if (dsc->src_type == LV_IMAGE_SRC_VARIABLE) return true;
    if (dsc->src_type != LV_IMAGE_SRC_FILE) return false;
    // The file is opened read-only and stays open for the decoders' callbacks until close_source.
    return lv_fs_open(&dsc->file, static_cast<const char*>(src), LV_FS_MODE_RD) == LV_FS_RES_OK;
}

void close_source(lv_image_decoder_dsc_t* dsc) {
    if (dsc->file.drv != nullptr) lv_fs_close(&dsc->file);
}

// The first decoder, from d on, whose info takes the source.
lv_image_decoder_t* find_decoder(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    for (lv_image_decoder_t* d = decoders; d != nullptr; d = d->next) {
        // Decoders without an info callback are never chosen.
        if (d->info_cb == nullptr) continue;
        // Rewound before each try, since a previous decoder's info callback may have moved the
        // position.
        if (dsc->file.drv != nullptr) lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
        lv_image_header_t h{};
        if (d->info_cb(d, dsc, &h) == LV_RESULT_OK) {
            *header = h;
            // Rewound again so the chosen decoder's open callback also starts at byte 0.
            if (dsc->file.drv != nullptr) lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
            return d;
        }
    }
    return nullptr;
}

}  // namespace

lv_image_src_t lv_image_src_get_type(const void* src) {
    // Only the first byte is looked at: the header magic means a descriptor, printable ASCII a
    // path, 0x80 and above a symbol, anything else unknown.
    if (src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    const uint8_t first = *static_cast<const uint8_t*>(src);
    if (first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if (first >= 0x20 && first < 0x7F) return LV_IMAGE_SRC_FILE;
    if (first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_UNKNOWN;
}

lv_image_decoder_t* lv_image_decoder_create(void) {
    // Zeroed, so every callback is null until set.
    auto* d = static_cast<lv_image_decoder_t*>(lv_malloc_zeroed(sizeof(lv_image_decoder_t)));
    LV_ASSERT_MALLOC(d);
    d->next = decoders;
    decoders = d;
    return d;
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    // The cache entries this decoder opened are dropped first, while its close callback can still
    // release their buffers.
    lv_image_cache_drop_decoder(decoder);
    for (lv_image_decoder_t** p = &decoders; *p != nullptr; p = &(*p)->next) {
        if (*p == decoder) {
            *p = decoder->next;
            lv_free(decoder);
            return;
        }
    }
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t cb) {
    decoder->info_cb = cb;
}
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t cb) {
    decoder->open_cb = cb;
}
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t cb) {
    decoder->close_cb = cb;
}

void lv_image_decoder_core_init(void) {
    lv_image_decoder_bin_init();
}

// Deletes the head until the list is empty, which also drops each decoder's cache entries.
void lv_image_decoder_core_deinit(void) {
    while (decoders != nullptr) lv_image_decoder_delete(decoders);
}

lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_image_decoder_dsc_t dsc;
    // header is written only when a decoder accepts the source.
    if (!open_source(&dsc, src)) return LV_RESULT_INVALID;
    const bool found = find_decoder(&dsc, header) != nullptr;
    close_source(&dsc);
    return found ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const void*) {
    if (!open_source(dsc, src)) return LV_RESULT_INVALID;
    // The header found is kept in dsc so the open callback can use it.
    lv_image_decoder_t* d = find_decoder(dsc, &dsc->header);
    lv_result_t res = LV_RESULT_INVALID;
    if (d != nullptr && d->open_cb != nullptr) {
        dsc->decoder = d;
        res = d->open_cb(d, dsc);
    }
    // The file is closed right after open_cb, so a decoder must read everything it needs inside
    // that callback.
    close_source(dsc);
    if (res != LV_RESULT_OK || dsc->decoded == nullptr) {
        // An open callback that succeeded without a buffer is closed again to release what it
        // holds; d is non-null here because res is OK only after open_cb ran.
        if (res == LV_RESULT_OK && d->close_cb != nullptr) d->close_cb(d, dsc);
        dsc->decoder = nullptr;
        dsc->decoded = nullptr;
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    if (dsc->decoder != nullptr && dsc->decoder->close_cb != nullptr) {
        dsc->decoder->close_cb(dsc->decoder, dsc);
    }
    // Cleared, so a second close calls no callback.
    dsc->decoder = nullptr;
    dsc->decoded = nullptr;
}

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1:
            // Sub-byte formats round up: w 10 gives 2 bytes at 1 bit, 3 at 2 bits, 5 at 4 bits.
            return (w + 7) / 8;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2:
            return (w + 3) / 4;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4:
            return (w + 1) / 2;
        case LV_COLOR_FORMAT_I8:
            return w;
        default:
            // Whole-byte formats: w times the format's pixel size.
            return w * lv_color_format_get_size(cf);
    }
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    const uint32_t min_stride = lv_draw_buf_width_to_stride(w, cf);
    // Stride 0 asks for the minimum for w and cf.
    if (stride == 0) stride = min_stride;
    // Rejected: empty images, formats with no size, a stride too short for a row, and sides or
    // stride above 0xFFFF.
    if (w == 0 || h == 0 || min_stride == 0 || stride < min_stride || w > 0xFFFF || h > 0xFFFF ||
        stride > 0xFFFF) {
        return nullptr;
    }
    // Computed in 64 bits so stride * h cannot wrap.
    const uint64_t size = uint64_t{stride} * h;
    if (size > UINT32_MAX) return nullptr;
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    if (buf == nullptr) return nullptr;
    // Pixel data starts zero-filled.
    buf->data = static_cast<uint8_t*>(lv_malloc_zeroed(static_cast<size_t>(size)));
    if (buf->data == nullptr) {
        lv_free(buf);
        return nullptr;
    }
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    buf->data_size = static_cast<uint32_t>(size);
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* buf) {
    // Null is accepted.
    if (buf == nullptr) return;
    lv_free(buf->data);
    lv_free(buf);
}

void lv_draw_buf_set_flag(lv_draw_buf_t* buf, lv_image_flags_t flag) {
    buf->header.flags = buf->header.flags | flag;
}
void lv_draw_buf_clear_flag(lv_draw_buf_t* buf, lv_image_flags_t flag) {
    buf->header.flags = buf->header.flags & ~static_cast<uint32_t>(flag);
}
bool lv_draw_buf_has_flag(const lv_draw_buf_t* buf, lv_image_flags_t flag) {
    return (buf->header.flags & flag) != 0;
}
