#include "morlund_stand_in.h"

#include <stdio.h>

#include <vesk/core/log.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

namespace {
constexpr char kTag[] = "Stub";
}  // namespace

int32_t morlund_stand_in_service(const char* entry, void* context) {
    (void)context;
    vesk_log_info(kTag, "%s: no module yet, waiting for ever", entry);
    for (;;) {
        const uint32_t flags =
            vesk_thread_flags_wait(MORLUND_STAND_IN_RETURN_FLAG, VeskFlagWaitAny, VeskWaitForever);
        if (!(flags & VeskFlagError) && (flags & MORLUND_STAND_IN_RETURN_FLAG)) return 0;
    }
}

int32_t morlund_stand_in_app(const char* entry, void* context) {
    (void)context;
    vesk_log_info(kTag, "%s: no application yet", entry);
    return 0;
}

void morlund_stand_in_hook(const char* entry) {
    vesk_log_info(kTag, "%s: nothing to start yet", entry);
}

void morlund_stand_in_command(const char* command, PipeSide* pipe, VeskString* args,
                              void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("%s: not available in this build\r\n", command);
}
