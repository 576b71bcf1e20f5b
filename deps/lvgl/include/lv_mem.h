// Memory of the library's objects, styles, timers and animations.
//
// The library allocates through the three core functions below, which the program provides (the
// firmware: its system heap; the library's own tests: the C library's allocator). A request of
// zero bytes gets a shared non-null pointer that lv_free ignores, so no core call sees size 0.
#pragma once

#include <stddef.h>

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* data, size_t new_size);  // new_size 0 frees and gives the shared pointer
void lv_free(void* data);

// Provided by the program.
void* lv_malloc_core(size_t size);
void* lv_realloc_core(void* data, size_t new_size);
void lv_free_core(void* data);
