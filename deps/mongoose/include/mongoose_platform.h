// What the network layer needs of the platform it runs on, each provided by the firmware's glue:
// the clock, the random source and the log output.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds of a monotonic clock.
uint64_t mg_millis(void);
// Fills buf with len random bytes.
bool mg_random(void* buf, size_t len);
// Writes the start of a log line of `level` (MG_LL_*) from function `fn` at `line` of `file`.
void mg_log_prefix(int level, const char* file, int line, const char* fn);
// Writes the rest of the line: the text formatted as printf formats it, and its end.
void mg_log(const char* fmt, ...);

#ifdef __cplusplus
}
#endif
