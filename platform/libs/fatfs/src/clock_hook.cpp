// The weak default of the library's clock: the C library's local time. In a file of its own, so
// that a program that defines get_fattime before the library on its link line (the firmware's
// disk glue) never pulls it in, nor the C library's time-zone code behind localtime_r.
#include <ctime>

#include "ff.h"

extern "C" __attribute__((weak)) DWORD get_fattime(void) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    if (t.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    return static_cast<DWORD>(t.tm_year - 80) << 25 | static_cast<DWORD>(t.tm_mon + 1) << 21 |
           static_cast<DWORD>(t.tm_mday) << 16 | static_cast<DWORD>(t.tm_hour) << 11 |
           static_cast<DWORD>(t.tm_min) << 5 | static_cast<DWORD>(t.tm_sec / 2);
}
