// The library's clock on the host, for tests and host tools: the C library's local time.
#include <ctime>

#include "ff.h"

extern "C" DWORD get_fattime(void) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    if (t.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    return static_cast<DWORD>(t.tm_year - 80) << 25 | static_cast<DWORD>(t.tm_mon + 1) << 21 |
           static_cast<DWORD>(t.tm_mday) << 16 | static_cast<DWORD>(t.tm_hour) << 11 |
           static_cast<DWORD>(t.tm_min) << 5 | static_cast<DWORD>(t.tm_sec / 2);
}
