// The GUI library's log in the system's log: tag "Gui", the library's level mapped to the
// system's, the line break at the end dropped.
#include <string.h>

#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "gui_i.h"

namespace {

VeskLogLevel log_level_of(lv_log_level_t level) {
    switch (level) {
        case LV_LOG_LEVEL_INFO:
            return VeskLogLevelInfo;
        case LV_LOG_LEVEL_WARN:
            return VeskLogLevelWarn;
        case LV_LOG_LEVEL_ERROR:
            return VeskLogLevelError;
        default:
            return VeskLogLevelDebug;
    }
}

}  // namespace

void gui_log_callback(lv_log_level_t level, const char* buf) {
    char* text = memmgr_strdup(buf);
    const size_t length = strlen(text);
    if (length > 0) text[length - 1] = '\0';
    vesk_log_print_format(log_level_of(level), "Gui", "%s", text);
    memmgr_free(text);
}
