// Weak defaults of what a program may provide to the library: the volume-to-partition map and
// memory for the long-name buffers. (The clock's is in clock_hook.cpp.)
#include <cstdlib>

#include "ff.h"

extern "C" {

__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

__attribute__((weak)) void* ff_memalloc(UINT msize) {
    return malloc(msize);
}

__attribute__((weak)) void ff_memfree(void* mblock) {
    free(mblock);
}

}  // extern "C"
