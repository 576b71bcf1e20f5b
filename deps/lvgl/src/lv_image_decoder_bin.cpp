// The binary image format's decoder: the 12-byte header, the palette of the indexed formats and
// the rows, from a file or an lv_image_dsc_t, into ARGB8888. Every size is checked against the
// limits and against the bytes the source really holds before anything is allocated.
#include <string.h>

#include "lv_image_decoder.h"
#include "lv_internal.h"

namespace {

// A magic byte, a colour format byte, then flags, width, height, stride and a reserved field as
// little-endian 16-bit values, as parse_header reads them.
constexpr uint32_t kHeaderSize = 12;

// Bits per pixel of an indexed format (0 for the others).
uint32_t index_bits(uint32_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
            return 1;
        case LV_COLOR_FORMAT_I2:
            return 2;
        case LV_COLOR_FORMAT_I4:
            return 4;
        case LV_COLOR_FORMAT_I8:
            return 8;
        default:
            return 0;
    }
}

// Six direct formats plus the four indexed ones.
bool supported(uint32_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
            return true;
        default:
            return index_bits(cf) != 0;
    }
}

uint32_t palette_size(uint32_t cf) {
    const uint32_t bits = index_bits(cf);
    // Four bytes per entry, 2^bits entries: I1 gives 8 bytes, I4 64, I8 1024, the size of the
    // palette buffer in bin_open.
    return bits == 0 ? 0 : (1u << bits) * 4;
}

uint32_t header_stride(const lv_image_header_t& h) {
    // Stride 0 in a header means the minimum for the width and format.
    return h.stride != 0 ? h.stride
                         : lv_draw_buf_width_to_stride(h.w, static_cast<lv_color_format_t>(h.cf));
}

// Whether the header describes an image this decoder takes, within the limits.
bool header_valid(const lv_image_header_t& h) {
    if (h.magic != LV_IMAGE_HEADER_MAGIC || !supported(h.cf)) return false;
    if (h.w == 0 || h.h == 0 || h.w > LV_IMAGE_MAX_SIDE || h.h > LV_IMAGE_MAX_SIDE) return false;
    // The ARGB8888 output takes 4 bytes per pixel; the product is formed in 64 bits so it cannot
    // wrap before the limit check.
    if (uint64_t{h.w} * h.h * 4 > LV_IMAGE_MAX_DECODED_SIZE) return false;
    // A stated stride shorter than one row is rejected.
    return header_stride(h) >=
           lv_draw_buf_width_to_stride(h.w, static_cast<lv_color_format_t>(h.cf));
}

// The bytes after the header: palette and rows.
uint64_t payload_size(const lv_image_header_t& h) {
    // Example: I4, w 10, h 3, stride 0: a 64-byte palette plus 5 * 3 row bytes gives 79.
    return palette_size(h.cf) + uint64_t{header_stride(h)} * h.h;
}

uint16_t le16(const uint8_t* p) {
    // Low byte first.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

lv_image_header_t parse_header(const uint8_t* b) {
    lv_image_header_t h{};
    h.magic = b[0];
    h.cf = b[1];
    h.flags = le16(b + 2);
    h.w = le16(b + 4);
    h.h = le16(b + 6);
    h.stride = le16(b + 8);
    h.reserved_2 = le16(b + 10);
    return h;
}

uint8_t expand5(uint32_t v) {
    // Bit replication maps the 5-bit range onto 0..255: 31 gives 255, 16 gives 132, 0 gives 0.
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
uint8_t expand6(uint32_t v) {
    // The same for 6 bits: 63 gives 255.
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// One row of w pixels of the header's format into ARGB8888 (straight alpha).
void convert_row(const lv_image_header_t& h, const uint8_t* src, const uint8_t* palette,
                 uint8_t* dst) {
    const uint32_t bits = index_bits(h.cf);
    const bool premultiplied = (h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) != 0;
    for (uint32_t x = 0; x < h.w; x++, dst += 4) {
        if (bits != 0) {
            // Pixel 0 in the most significant bits of its byte.
            const uint32_t per_byte = 8 / bits;
            // Example I2, x 5: 4 pixels per byte, byte 1, shift (4 - 1 - 1) * 2 = 4, so the index
            // is bits 4 and 5.
            const uint32_t shift = (per_byte - 1 - x % per_byte) * bits;
            const uint32_t index = (src[x / per_byte] >> shift) & ((1u << bits) - 1);
            // Palette entries are copied as four bytes, already in the output layout.
            memcpy(dst, palette + index * 4, 4);
            continue;
        }
        switch (h.cf) {
            case LV_COLOR_FORMAT_RGB888:
                memcpy(dst, src + x * 3, 3);
                dst[3] = 0xFF;
                break;
            case LV_COLOR_FORMAT_XRGB8888:
                // The fourth byte is ignored and replaced by opaque.
                memcpy(dst, src + x * 4, 3);
                dst[3] = 0xFF;
                break;
            case LV_COLOR_FORMAT_ARGB8888: {
                const uint8_t* p = src + x * 4;
                const uint32_t a = p[3];
                for (int c = 0; c < 3; c++) {
                    uint32_t v = p[c];
                    // Premultiplied colour is divided back by alpha with rounding: 64 at alpha 128
                    // gives (16320 + 64) / 128 = 128. Alpha 0 gives 0, and values above alpha
                    // clamp to 255.
                    if (premultiplied) v = a == 0 ? 0 : (v * 255 + a / 2) / a;
                    dst[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
                }
                dst[3] = static_cast<uint8_t>(a);
                break;
            }
            case LV_COLOR_FORMAT_RGB565: {
                const uint32_t v = le16(src + x * 2);
                // The low 5 bits go to byte 0 and the top 5 to byte 2, the byte order the RGB888
                // and XRGB8888 cases copy.
                dst[0] = expand5(v & 0x1F);
                dst[1] = expand6((v >> 5) & 0x3F);
                dst[2] = expand5(v >> 11);
                dst[3] = 0xFF;
                break;
            }
            case LV_COLOR_FORMAT_L8:
                dst[0] = dst[1] = dst[2] = src[x];
                dst[3] = 0xFF;
                break;
            case LV_COLOR_FORMAT_A8:
                // Only coverage: drawn in the image's recolour.
                dst[0] = dst[1] = dst[2] = 0;
                dst[3] = src[x];
                break;
            default:
                break;
        }
    }
}

// Reads exactly n bytes.
bool read_exact(lv_fs_file_t* f, void* buf, uint32_t n) {
    uint32_t got = 0;
    // A short read counts as failure.
    return lv_fs_read(f, buf, n, &got) == LV_FS_RES_OK && got == n;
}

lv_result_t bin_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    lv_image_header_t h{};
    if (dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const auto* img = static_cast<const lv_image_dsc_t*>(dsc->src);
        h = img->header;
        // A descriptor's data must hold at least the palette and every row the header describes.
        if (!header_valid(h) || img->data == nullptr || img->data_size < payload_size(h)) {
            return LV_RESULT_INVALID;
        }
    } else if (dsc->src_type == LV_IMAGE_SRC_FILE) {
        uint8_t raw[kHeaderSize];
        // Read from position 0, where find_decoder rewound the file.
        if (!read_exact(&dsc->file, raw, kHeaderSize)) return LV_RESULT_INVALID;
        h = parse_header(raw);
        if (!header_valid(h)) return LV_RESULT_INVALID;
        // The file must hold what the header promises.
        uint32_t end = 0;
        if (lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK ||
            lv_fs_tell(&dsc->file, &end) != LV_FS_RES_OK || end < kHeaderSize + payload_size(h)) {
            return LV_RESULT_INVALID;
        }
    } else {
        return LV_RESULT_INVALID;
    }
    // A zero stride is filled in, so the header handed on to bin_open is explicit.
    if (h.stride == 0) h.stride = header_stride(h);
    *header = h;
    return LV_RESULT_OK;
}

lv_result_t bin_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    const lv_image_header_t& h = dsc->header;
    // The output is always ARGB8888 with its own minimal stride, which can differ from the
    // source's.
    lv_draw_buf_t* out = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_ARGB8888, 0);
    if (out == nullptr) return LV_RESULT_INVALID;
    const uint32_t stride = header_stride(h);
    const uint32_t pal_size = palette_size(h.cf);
    if (dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const auto* img = static_cast<const lv_image_dsc_t*>(dsc->src);
        // In a descriptor the palette sits at the start of data and the rows follow it; bin_info
        // checked data_size against both.
        const uint8_t* rows = img->data + pal_size;
        for (uint32_t y = 0; y < h.h; y++) {
            convert_row(h, rows + y * stride, img->data, out->data + y * out->header.stride);
        }
        dsc->decoded = out;
        return LV_RESULT_OK;
    }
    // Large enough for the biggest palette, I8's 1024 bytes.
    uint8_t palette[256 * 4];
    auto* row = static_cast<uint8_t*>(lv_malloc(stride));
    // Reading starts after the header, wherever bin_info left the file position.
    bool ok = row != nullptr &&
              lv_fs_seek(&dsc->file, kHeaderSize, LV_FS_SEEK_SET) == LV_FS_RES_OK &&
              read_exact(&dsc->file, palette, pal_size);
    // Each row reads the full source stride, padding included, so the next row starts at its own
    // first byte.
    for (uint32_t y = 0; ok && y < h.h; y++) {
        ok = read_exact(&dsc->file, row, stride);
        if (ok) convert_row(h, row, palette, out->data + y * out->header.stride);
    }
    lv_free(row);
    // Any failed read discards the partly filled output.
    if (!ok) {
        lv_draw_buf_destroy(out);
        return LV_RESULT_INVALID;
    }
    dsc->decoded = out;
    return LV_RESULT_OK;
}

void bin_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    // Frees the buffer bin_open made.
    lv_draw_buf_destroy(const_cast<lv_draw_buf_t*>(dsc->decoded));
    dsc->decoded = nullptr;
}

}  // namespace

void lv_image_decoder_bin_init(void) {
    // Created at core init, so decoders created later are asked first.
    lv_image_decoder_t* d = lv_image_decoder_create();
    d->name = "bin";
    lv_image_decoder_set_info_cb(d, bin_info);
    lv_image_decoder_set_open_cb(d, bin_open);
    lv_image_decoder_set_close_cb(d, bin_close);
}
