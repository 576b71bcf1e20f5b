// The checks' crash routine for fuzz targets whose readers use vesk_check: a fired check is a
// finding, which libFuzzer reports with its input.
#include <stdlib.h>

[[noreturn]] void __vesk_crash_implementation(const char*) {
    abort();
}
