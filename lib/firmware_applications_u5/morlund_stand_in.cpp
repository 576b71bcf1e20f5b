/*
 * Provides bodies for table entries that have no module yet. A service blocks on a thread flag,
 * and an application waits for the exit signal through a signal callback. A hook only logs, and a
 * command only prints. Each takes the entry's name for its message, and none uses its context.
 */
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
        // An error result or other flag bits loop back to waiting, so only the return flag ends
        // the service.
        const uint32_t flags =
            vesk_thread_flags_wait(MORLUND_STAND_IN_RETURN_FLAG, VeskFlagWaitAny, VeskWaitForever);
        if (!(flags & VeskFlagError) && (flags & MORLUND_STAND_IN_RETURN_FLAG)) return 0;
    }
}

namespace {

// In the loader's thread: the exit signal ends the stand-in's wait.
bool stand_in_app_signal(uint32_t signal, void*, void* context) {
    // Any other signal is reported as not handled.
    if (signal != VeskSignalExit) return false;
    vesk_thread_flags_set(static_cast<VeskThreadId>(context), MORLUND_STAND_IN_EXIT_FLAG);
    return true;
}

}  // namespace

int32_t morlund_stand_in_app(const char* entry, void* context) {
    (void)context;
    vesk_log_info(kTag, "%s: no application yet", entry);
    // Installed before the wait, so an exit signal that comes during it sets the flag.
    vesk_thread_set_signal_callback(vesk_thread_get_current(), stand_in_app_signal,
                                    vesk_thread_get_current_id());
    for (;;) {
        const uint32_t flags =
            vesk_thread_flags_wait(MORLUND_STAND_IN_EXIT_FLAG, VeskFlagWaitAny, VeskWaitForever);
        if (!(flags & VeskFlagError) && (flags & MORLUND_STAND_IN_EXIT_FLAG)) break;
    }
    // Cleared before returning, so no later signal calls back for a thread whose entry has
    // finished.
    vesk_thread_set_signal_callback(vesk_thread_get_current(), nullptr, nullptr);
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
    // Written with printf; the pipe and the arguments are not used.
    printf("%s: not available in this build\r\n", command);
}
