/* The ISO C library as the firmware may use it: the headers whose functions a firmware library
 * linked alone on the host may leave to the C library (cmake/VeskLayers.cmake compiles this file
 * with -std=c11 -aux-info, which lists every function they declare). POSIX and Linux headers are
 * not here: the device has no such calls. */
#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>
