/*
 * Test applications and start-up hooks for the loader tests. Each one records its steps in
 * g_trace, and each application marks its thread in g_app_thread when it starts, so a test can
 * wait for it and then signal it. Rows that exit at once trace their appid, context and sleep
 * availability. The waiting applications block until a test sets kEndFlag, and the first hook
 * blocks until a test creates a record.
 */
#include "loader_test_apps.h"

#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>
#include <vesk_hal_power.h>

using loader_test::g_trace;

namespace {

// Tests clear g_app_thread to null before a start and poll until it changes, then send kEndFlag to
// this thread.
void started() {
    loader_test::g_app_thread = vesk_thread_get_current_id();
}

int32_t exit_at_once(void* context) {
    started();
    // A null context traces "null". The last field is 1 only if sleep stays available while the
    // application runs, e.g. "run insomnia_safe null 1".
    g_trace.addf("run %s %s %d", vesk_thread_get_appid(vesk_thread_get_current_id()),
                 context ? static_cast<const char*>(context) : "null",
                 vesk_hal_power_sleep_available() ? 1 : 0);
    return loader_test::kExitCode;
}

void wait_for_end() {
    for (;;) {
        const uint32_t flags =
            vesk_thread_flags_wait(loader_test::kEndFlag, VeskFlagWaitAny, VeskWaitForever);
        // Error results from the wait are retried, so this returns only once kEndFlag is set.
        if (!(flags & VeskFlagError)) return;
    }
}

bool refuse_exit_signal(uint32_t signal, void* arg, void*) {
    if (signal == loader_test::kCustomSignal) {
        g_trace.addf("custom signal %s", static_cast<const char*>(arg));
        return true;
    }
    // Any other signal, including the exit signal, is traced and refused, so the loader cannot
    // stop this application.
    g_trace.addf("refused signal %u", static_cast<unsigned>(signal));
    return false;
}

}  // namespace

int32_t power_on_test_app(void* context) {
    return exit_at_once(context);
}
int32_t settings_row_app(void* context) {
    return exit_at_once(context);
}
int32_t twin_settings_app(void* context) {
    return exit_at_once(context);
}
int32_t system_row_app(void* context) {
    return exit_at_once(context);
}
int32_t twin_system_app(void* context) {
    return exit_at_once(context);
}
int32_t main_row_app(void* context) {
    return exit_at_once(context);
}
int32_t exit_at_once_app(void* context) {
    return exit_at_once(context);
}
int32_t insomnia_safe_app(void* context) {
    return exit_at_once(context);
}

int32_t loop_until_exit_app(void*) {
    started();
    VeskEventLoop* loop = vesk_event_loop_alloc();
    g_trace.add("loop runs");
    vesk_event_loop_run(loop);
    vesk_event_loop_free(loop);
    g_trace.add("loop ended");
    return 0;
}

int32_t no_signal_handler_app(void*) {
    started();
    g_trace.add("no handler runs");
    wait_for_end();
    g_trace.add("no handler ended");
    return 1;
}

int32_t refuse_exit_app(void*) {
    started();
    vesk_thread_set_signal_callback(vesk_thread_get_current(), refuse_exit_signal, nullptr);
    g_trace.add("refuser runs");
    wait_for_end();
    g_trace.add("refuser ended");
    return 2;
}

void blocking_hook(void) {
    g_trace.add("blocking hook waits");
    // Opening blocks until a test creates the record, and closing gives the reference back.
    vesk_record_open(loader_test::kHookReleaseRecord);
    vesk_record_close(loader_test::kHookReleaseRecord);
    g_trace.add("blocking hook released");
}

void quick_hook_1(void) {
    g_trace.add("hook 1");
}
void quick_hook_2(void) {
    g_trace.add("hook 2");
}
void quick_hook_3(void) {
    g_trace.add("hook 3");
}
void quick_hook_4(void) {
    g_trace.add("hook 4");
}
void quick_hook_5(void) {
    g_trace.add("hook 5");
}
