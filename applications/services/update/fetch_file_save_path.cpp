// The folder rule of the download sink: pure text, also run on the device's processor.
#include <string.h>

#include <vesk/core/check.h>

#include "fetch_file_save_path.h"

// The trailing "/" in each five-byte prefix keeps out "/extra" and a bare "/ext". The loop checks
// every "/"-separated segment after the prefix. An empty segment (a doubled or trailing "/", or
// nothing after the prefix), "." or ".." fails. Example: "/ext/a//b" fails on its empty second
// segment, while "/ext/a/b.bin" passes.
bool fetch_file_save_path_allowed(const char* file_path) {
    vesk_check(file_path);
    if (strncmp(file_path, "/ext/", 5) != 0 && strncmp(file_path, "/bkp/", 5) != 0) return false;
    if (strchr(file_path, '\\')) return false;
    for (const char* segment = file_path + 5;;) {
        const char* end = strchr(segment, '/');
        const size_t length = end ? static_cast<size_t>(end - segment) : strlen(segment);
        if (length == 0) return false;
        if ((length == 1 && segment[0] == '.') ||
            (length == 2 && segment[0] == '.' && segment[1] == '.')) {
            return false;
        }
        if (!end) return true;
        segment = end + 1;
    }
}
