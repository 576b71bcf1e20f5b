// The image cache: the decoded pixels of file sources, kept until dropped or, when the cache is
// over LV_IMAGE_CACHE_SIZE bytes, until an unused entry makes room for a newer one. Descriptor
// sources are decoded at each use (their memory may change, as a canvas's does) and not kept.
#pragma once

#include "lv_image_decoder.h"

inline constexpr uint32_t LV_IMAGE_CACHE_SIZE = 256 * 1024;

typedef struct lv_image_cache_entry_t lv_image_cache_entry_t;

// Drops the entry of src (a path), or every entry when src is null: the next use decodes again.
// An entry a pending draw task still uses is freed when the task ends.
void lv_image_cache_drop(const void* src);

// The decoded pixels of src for one use (a draw task), or null where it does not decode;
// released with lv_image_cache_release.
lv_image_cache_entry_t* lv_image_cache_acquire(const void* src);
void lv_image_cache_release(lv_image_cache_entry_t* entry);
const lv_draw_buf_t* lv_image_cache_entry_pixels(const lv_image_cache_entry_t* entry);
// The source's own header (its format and flags).
const lv_image_header_t* lv_image_cache_entry_header(const lv_image_cache_entry_t* entry);
// The bytes of decoded pixels the cache keeps.
uint32_t lv_image_cache_get_size(void);
