// The path rule of the manifest: pure text, also run on the device's processor.
#include <string.h>

#include <vesk/core/check.h>

#include "update_manifest.h"

bool update_manifest_path_is_safe(const char* path) {
    vesk_check(path);
    if (path[0] == '/') return false;
    if (strchr(path, '\\')) return false;
    for (const char* segment = path; *segment;) {
        const char* end = strchr(segment, '/');
        const size_t length = end ? static_cast<size_t>(end - segment) : strlen(segment);
        if ((length == 1 && segment[0] == '.') ||
            (length == 2 && segment[0] == '.' && segment[1] == '.')) {
            return false;
        }
        if (!end) break;
        segment = end + 1;
    }
    return true;
}
