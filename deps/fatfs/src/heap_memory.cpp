// The memory of the library's long-name buffers, from the C library's allocator (on the firmware
// the system heap, to which its allocations are routed).
#include <cstdlib>

#include "ff.h"

extern "C" {

void* ff_memalloc(UINT msize) {
    return malloc(msize);
}

void ff_memfree(void* mblock) {
    free(mblock);
}

}  // extern "C"
