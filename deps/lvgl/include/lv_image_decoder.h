// Image sources and decoders: what an image shows comes from a file ("X:/path", through the
// file-system drivers) or from an lv_image_dsc_t in memory; a decoder reads its header (info)
// and turns its pixels into the ARGB8888 pixels the renderer draws (open).
//
// Decoders are tried newest first; the library's own reads the binary image format (a 12-byte
// lv_image_header_t, for the indexed formats the palette of 2^bpp lv_color32_t, then the rows)
// in RGB888, XRGB8888, ARGB8888 (also premultiplied), RGB565, L8, A8 and I1, I2, I4, I8, from a
// file or an lv_image_dsc_t. Every size read from a source is checked before anything is
// allocated: sides up to LV_IMAGE_MAX_SIDE, decoded pixels up to LV_IMAGE_MAX_DECODED_SIZE bytes,
// and a file or descriptor that holds fewer bytes than its header claims is refused.
//
// In this subset a decoder's open gives the pixels as ARGB8888 with straight alpha (stride w*4),
// whatever the source's format; header keeps the source's own format.
#pragma once

#include <stdint.h>

#include "lv_draw.h"
#include "lv_fs.h"
#include "lv_types.h"

// An image in memory: a header and its data (palette and rows, as in a file after the header).
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

typedef enum {
    LV_IMAGE_SRC_VARIABLE,  // an lv_image_dsc_t (its first byte is the magic)
    LV_IMAGE_SRC_FILE,      // a path
    LV_IMAGE_SRC_SYMBOL,    // not provided
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

// The limits on what a source may claim.
inline constexpr uint32_t LV_IMAGE_MAX_SIDE = 1024;
inline constexpr uint32_t LV_IMAGE_MAX_DECODED_SIZE = 1024 * 1024;

typedef struct lv_image_decoder_t lv_image_decoder_t;

typedef struct {
    lv_image_decoder_t* decoder;
    const void* src;
    lv_image_src_t src_type;
    lv_image_header_t header;      // the source's, from info
    const lv_draw_buf_t* decoded;  // set by open: ARGB8888
    lv_fs_file_t file;             // a file source, opened for info and open
    void* user_data;               // the decoder's own
} lv_image_decoder_dsc_t;

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder,
                                                 lv_image_decoder_dsc_t* dsc,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder,
                                                 lv_image_decoder_dsc_t* dsc);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder,
                                           lv_image_decoder_dsc_t* dsc);

struct lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_close_f_t close_cb;  // frees what open made (dsc->decoded)
    const char* name;
    void* user_data;
    lv_image_decoder_t* next;
};

lv_image_src_t lv_image_src_get_type(const void* src);

lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t cb);

// The source's header through the first decoder that takes it; LV_RESULT_INVALID when none does.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
// The source's pixels in dsc->decoded; closed with lv_image_decoder_close.
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const void* args);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);

// Draw buffers: pixels of a format with a stride, allocated with the library's allocator.
// The bytes of a row of w pixels in the format (sub-byte formats rounded up to whole bytes).
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
// A buffer of w x h pixels (stride 0: the format's smallest), zeroed; null when too big.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* buf);
void lv_draw_buf_set_flag(lv_draw_buf_t* buf, lv_image_flags_t flag);
void lv_draw_buf_clear_flag(lv_draw_buf_t* buf, lv_image_flags_t flag);
bool lv_draw_buf_has_flag(const lv_draw_buf_t* buf, lv_image_flags_t flag);
