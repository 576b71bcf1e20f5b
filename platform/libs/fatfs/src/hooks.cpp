// Weak defaults of what a program may provide to the library: the volume-to-partition map, the
// clock and memory for the long-name buffers.
#include <cstdlib>
#include <ctime>

#include "ff.h"

extern "C" {

__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

__attribute__((weak)) DWORD get_fattime(void) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    if (t.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    return static_cast<DWORD>(t.tm_year - 80) << 25 | static_cast<DWORD>(t.tm_mon + 1) << 21 |
           static_cast<DWORD>(t.tm_mday) << 16 | static_cast<DWORD>(t.tm_hour) << 11 |
           static_cast<DWORD>(t.tm_min) << 5 | static_cast<DWORD>(t.tm_sec / 2);
}

__attribute__((weak)) void* ff_memalloc(UINT msize) {
    return malloc(msize);
}

__attribute__((weak)) void ff_memfree(void* mblock) {
    free(mblock);
}

}  // extern "C"
