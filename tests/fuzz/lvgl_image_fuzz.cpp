// Fuzz target of the GUI library's image decoders (the binary image format and PNG): the
// library's allocator over the C library's, the decoders registered once.
#include <stdlib.h>

#include "fuzz_lvgl_image.h"
#include "lv_internal.h"
#include "lv_libpng.h"

void* lv_malloc_core(size_t size) {
    return malloc(size);
}
void* lv_realloc_core(void* p, size_t size) {
    return realloc(p, size);
}
void lv_free_core(void* p) {
    free(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        lv_image_decoder_core_init();
        lv_libpng_init();
        return true;
    }();
    (void)ready;
    lvgl_image_fuzz_one(data, size);
    return 0;
}
