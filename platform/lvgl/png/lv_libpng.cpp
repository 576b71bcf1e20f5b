// The PNG decoder: the header's size checked from the signature and IHDR chunk first, and the
// file's chunks walked to its end, then the rows read through libpng from the file driver,
// expanded to 8-bit BGRA.
#include "lv_libpng.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>

#include "lv_image_decoder.h"
#include "lv_mem.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, then the IHDR chunk's length and type, width and height.
constexpr uint32_t kHeadSize = 24;

lv_image_decoder_t* png_decoder = nullptr;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool size_allowed(uint32_t w, uint32_t h) {
    return w > 0 && h > 0 && w <= LV_IMAGE_MAX_SIDE && h <= LV_IMAGE_MAX_SIDE &&
           uint64_t{w} * h * 4 <= LV_IMAGE_MAX_DECODED_SIZE;
}

// Whether every chunk from the IHDR on lies whole inside the file and the image data and the end
// chunk are there: a file cut anywhere (in its image data, between chunks) is refused before
// any pixel is decoded. Only the chunks' lengths and types are read; the data is seeked over.
bool chunks_whole(lv_fs_file_t* file) {
    uint32_t end = 0;
    if (lv_fs_seek(file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK ||
        lv_fs_tell(file, &end) != LV_FS_RES_OK) {
        return false;
    }
    constexpr uint32_t kChunkOverhead = 12;  // length, type, checksum
    constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
    bool image_data = false;
    // Each pass moves at least one chunk's overhead on, so the walk ends within end / 12 passes.
    for (uint64_t pos = sizeof kSignature; pos + kChunkOverhead <= end;) {
        uint8_t head[8];
        uint32_t got = 0;
        if (lv_fs_seek(file, static_cast<uint32_t>(pos), LV_FS_SEEK_SET) != LV_FS_RES_OK ||
            lv_fs_read(file, head, sizeof head, &got) != LV_FS_RES_OK || got != sizeof head) {
            return false;
        }
        const uint32_t length = be32(head);
        if (length > kMaxChunkLength || pos + kChunkOverhead + length > end) return false;
        if (memcmp(head + 4, "IDAT", 4) == 0) image_data = true;
        if (memcmp(head + 4, "IEND", 4) == 0) return image_data;
        pos += kChunkOverhead + length;
    }
    return false;
}

lv_result_t decoder_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc,
                         lv_image_header_t* header) {
    if (dsc->src_type != LV_IMAGE_SRC_FILE) return LV_RESULT_INVALID;
    uint8_t head[kHeadSize];
    uint32_t got = 0;
    if (lv_fs_read(&dsc->file, head, kHeadSize, &got) != LV_FS_RES_OK || got != kHeadSize ||
        memcmp(head, kSignature, sizeof kSignature) != 0 || memcmp(head + 12, "IHDR", 4) != 0) {
        return LV_RESULT_INVALID;
    }
    const uint32_t w = be32(head + 16);
    const uint32_t h = be32(head + 20);
    if (!size_allowed(w, h) || !chunks_whole(&dsc->file)) return LV_RESULT_INVALID;
    *header = {};
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    header->stride = w * 4;
    return LV_RESULT_OK;
}

void read_from_file(png_structp png, png_bytep out, size_t length) {
    auto* file = static_cast<lv_fs_file_t*>(png_get_io_ptr(png));
    uint32_t got = 0;
    if (length > UINT32_MAX ||
        lv_fs_read(file, out, static_cast<uint32_t>(length), &got) != LV_FS_RES_OK ||
        got != length) {
        png_error(png, "truncated");
    }
}

void quiet_warning(png_structp, png_const_charp) {}

// The rows into out (w x h, stride w*4); false on any error of the file.
bool decode(lv_fs_file_t* file, uint32_t w, uint32_t h, lv_draw_buf_t* out) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Rows pointers allocated before setjmp, so that a longjmp leaks nothing.
    auto* rows = static_cast<png_bytep*>(lv_malloc(sizeof(png_bytep) * h));
    if (rows == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (uint32_t y = 0; y < h; y++) rows[y] = out->data + y * out->header.stride;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, file, read_from_file);
        png_set_user_limits(png, LV_IMAGE_MAX_SIDE, LV_IMAGE_MAX_SIDE);
        png_set_chunk_malloc_max(png, LV_IMAGE_MAX_DECODED_SIZE);
        png_read_info(png, info);
        if (png_get_image_width(png, info) == w && png_get_image_height(png, info) == h) {
            png_set_expand(png);  // palette, low-bit grey and tRNS to 8-bit with alpha
            png_set_strip_16(png);
            png_set_gray_to_rgb(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            png_set_bgr(png);
            png_set_interlace_handling(png);
            png_read_update_info(png, info);
            if (png_get_rowbytes(png, info) == size_t{w} * 4) {
                png_read_image(png, rows);
                ok = true;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    lv_free(rows);
    return ok;
}

lv_result_t decoder_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    const uint32_t w = dsc->header.w;
    const uint32_t h = dsc->header.h;
    lv_draw_buf_t* out = lv_draw_buf_create(w, h, LV_COLOR_FORMAT_ARGB8888, 0);
    if (out == nullptr) return LV_RESULT_INVALID;
    if (lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET) != LV_FS_RES_OK ||
        !decode(&dsc->file, w, h, out)) {
        lv_draw_buf_destroy(out);
        return LV_RESULT_INVALID;
    }
    dsc->decoded = out;
    return LV_RESULT_OK;
}

void decoder_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    lv_draw_buf_destroy(const_cast<lv_draw_buf_t*>(dsc->decoded));
    dsc->decoded = nullptr;
}

}  // namespace

void lv_libpng_init(void) {
    if (png_decoder != nullptr) return;
    png_decoder = lv_image_decoder_create();
    png_decoder->name = "png";
    lv_image_decoder_set_info_cb(png_decoder, decoder_info);
    lv_image_decoder_set_open_cb(png_decoder, decoder_open);
    lv_image_decoder_set_close_cb(png_decoder, decoder_close);
}

void lv_libpng_deinit(void) {
    if (png_decoder == nullptr) return;
    lv_image_decoder_delete(png_decoder);
    png_decoder = nullptr;
}
