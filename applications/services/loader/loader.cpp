// The loader's thread, its requests and the one application's life: start by name, the exit
// and custom signals, and the clean-up once the application thread has ended.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/status.h>
#include <vesk_hal_memory.h>
#include <vesk_hal_power.h>

#include "loader_i.h"

namespace {

constexpr char kTag[] = "Loader";
constexpr char kHookThreadName[] = "Hook thread";

// The requests, in the order of the request list (which is the message type). The reserved
// Lock and Unlock have no caller.
template <typename Tag>
struct LoaderRequestReserved {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

// The handler fills error_message only when it is non-null. It copies args with memmgr_strdup
// before it returns.
struct LoaderRequestStart {
    using Reply = LoaderStatus;
    const char* name;
    const char* args;
    VeskString* error_message;
};

struct LoaderRequestStop {
    using Reply = LoaderStatus;
    static constexpr bool kBorrowsNothing = true;
};

// Posted by the ending application thread; nobody waits for it.
struct LoaderRequestAppClosed {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

using LoaderRequestLock = LoaderRequestReserved<struct LoaderLockTag>;
using LoaderRequestUnlock = LoaderRequestReserved<struct LoaderUnlockTag>;

struct LoaderRequestIsLocked {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
};

struct LoaderRequestGetApplicationName {
    using Reply = bool;
    VeskString* name;
};

struct LoaderRequestSendCustomSignal {
    using Reply = bool;
    uint32_t signal;
    void* arg;
};

}  // namespace

// The order of this type list must match the order of handlers in kLoaderHandlers: a request added
// here needs its handler at the same position there.
struct LoaderRequests
    : VeskServiceRequests<LoaderRequestStart, LoaderRequestStop, LoaderRequestAppClosed,
                          LoaderRequestLock, LoaderRequestUnlock, LoaderRequestIsLocked,
                          LoaderRequestGetApplicationName, LoaderRequestSendCustomSignal> {};

namespace {

// Holds the row count by address and reads it only when a lookup walks the table.
struct AppTable {
    const MorlundInternalApplication* rows;
    const size_t* count;
};

// The search order of the lookup.
const AppTable kAppTables[] = {
    {MORLUND_SETTINGS_APPS, &MORLUND_SETTINGS_APPS_COUNT},
    {MORLUND_SYSTEM_APPS, &MORLUND_SYSTEM_APPS_COUNT},
    {MORLUND_DEBUG_APPS, &MORLUND_DEBUG_APPS_COUNT},
    {MORLUND_APPS, &MORLUND_APPS_COUNT},
};

// Formats the outcome into `error_message` (when given); an error is also logged.
LoaderStatus report(LoaderStatus status, VeskString* error_message, const char* format,
                    const char* text) {
    // The message is formatted even on success, so a caller's error_message always gets text. For
    // example, an unknown name "foo" leaves `Application "foo" not found` in it.
    VeskString* message = vesk_string_alloc_printf(format, text);
    if (error_message) vesk_string_set(error_message, message);
    if (status != LoaderStatusOk) {
        vesk_log_print_format(VeskLogLevelError, kTag, "Status [%d]: %s", static_cast<int>(status),
                              vesk_string_get_cstr(message));
    }
    vesk_string_free(message);
    return status;
}

void publish(Loader* loader, LoaderEventType type) {
    const LoaderEvent event = {type};
    vesk_pubsub_publish(loader->pubsub, &event);
}

// The application thread's state callback: runs in the thread that ends it (the reaper) and
// only posts the clean-up to the loader.
void loader_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    (void)thread;
    // Only the transition to Stopped leads to clean-up; every other state change is ignored.
    if (state != VeskThreadStateStopped) return;
    auto* loader = static_cast<Loader*>(context);
    // The join and the free happen in handle_app_closed on the loader's loop, so the application's
    // state changes only there. With a queue depth of 1 this post waits until the loader has taken
    // the previous message.
    vesk_check(vesk_service_post(loader->queue, LoaderRequestAppClosed{}, VeskWaitForever) ==
               VeskStatusOk);
}

void loader_start_app_thread(Loader* loader, MorlundInternalApplicationFlag flags) {
    VeskThread* thread = loader->app.thread;
    // The heap trace of the application thread follows the global heap-track mode.
    if (vesk_hal_memory_get_heap_track_mode() != VeskHalMemoryHeapTrackModeNone) {
        vesk_thread_enable_heap_trace(thread);
    } else {
        vesk_thread_disable_heap_trace(thread);
    }
    // An application not flagged InsomniaSafe keeps the device from sleeping while it runs.
    // insomniac records this so that handle_app_closed exits insomnia once for each enter.
    if (!(flags & MorlundInternalApplicationFlagInsomniaSafe)) {
        vesk_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }
    // The callback and its context are set before the thread starts, so its Stopped transition
    // cannot be missed.
    vesk_thread_set_state_callback(thread, loader_thread_state_callback);
    vesk_thread_set_state_context(thread, loader);
    vesk_thread_start(thread);
}

void loader_start_internal_app(Loader* loader, const MorlundInternalApplication* row,
                               const char* args) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Starting %s", row->name);
    publish(loader, LoaderEventTypeApplicationBeforeLoad);
    // args is freed and reset in handle_app_closed, so a non-null value here would mean two
    // applications at once.
    vesk_check(loader->app.args == nullptr);
    // A settings application takes its context as a descriptor to fill: it never gets text.
    const bool is_settings_row =
        row >= MORLUND_SETTINGS_APPS && row < MORLUND_SETTINGS_APPS + MORLUND_SETTINGS_APPS_COUNT;
    if (is_settings_row) args = nullptr;
    // An empty string counts as no arguments, and the thread gets nullptr. The copy is owned by
    // the loader and lives until handle_app_closed, after the thread has been joined.
    if (args != nullptr && args[0] != '\0') loader->app.args = memmgr_strdup(args);
    loader->app.thread =
        vesk_thread_alloc_ex(row->name, row->stack_size, row->app, loader->app.args);
    vesk_thread_set_appid(loader->app.thread, row->appid);
    // The name points into the static table row and is not copied.
    loader->app.name = row->name;
    loader_start_app_thread(loader, row->flags);
}

LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args,
                                   VeskString* error_message) {
    // app.thread stays non-null from start until handle_app_closed, which is what allows only one
    // application at a time.
    if (loader->app.thread != nullptr) {
        return report(LoaderStatusErrorAppStarted, error_message,
                      "Loader is locked, please close the \"%s\" first", loader->app.name);
    }
    const MorlundInternalApplication* row = loader_find_application_by_name(name);
    if (row == nullptr) {
        return report(LoaderStatusErrorUnknownApp, error_message, "Application \"%s\" not found",
                      name);
    }
    loader_start_internal_app(loader, row, args);
    // The "%s" format passes the text through unchanged.
    return report(LoaderStatusOk, error_message, "%s", "App started");
}

// ---- The handlers, in request order.

LoaderStatus handle_start(Loader* loader, LoaderRequestStart& request) {
    return loader_start_internal(loader, request.name, request.args, request.error_message);
}

LoaderStatus handle_stop(Loader* loader, LoaderRequestStop&) {
    // Stopping only sends VeskSignalExit; the application decides whether to end. The clean-up
    // arrives later as an AppClosed request.
    if (loader->app.thread == nullptr) return LoaderStatusErrorAppNotRunning;
    return vesk_thread_signal(loader->app.thread, VeskSignalExit, nullptr)
               ? LoaderStatusOk
               : LoaderStatusErrorNoSignalHandler;
}

void handle_app_closed(Loader* loader, LoaderRequestAppClosed&) {
    LoaderAppData& app = loader->app;
    vesk_check(app.thread != nullptr);
    // The join comes before the return code is read and before args is freed, because the thread
    // may use args until it ends.
    vesk_thread_join(app.thread);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "App returned: %li",
                          static_cast<long>(vesk_thread_get_return_code(app.thread)));
    memmgr_free(app.args);
    app.args = nullptr;
    if (app.insomniac) {
        vesk_hal_power_insomnia_exit();
        app.insomniac = false;
    }
    vesk_thread_free(app.thread);
    // Clearing the thread is what lets the next start through.
    app.thread = nullptr;
    app.name = nullptr;
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Application stopped. Free heap: %zu",
                          memmgr_get_free_heap());
    publish(loader, LoaderEventTypeApplicationStopped);
}

// Lock and Unlock are accepted and do nothing; whether the loader counts as locked depends only on
// a running application.
void handle_lock(Loader*, LoaderRequestLock&) {}

void handle_unlock(Loader*, LoaderRequestUnlock&) {}

bool handle_is_locked(Loader* loader, LoaderRequestIsLocked&) {
    return loader->app.thread != nullptr;
}

bool handle_get_application_name(Loader* loader, LoaderRequestGetApplicationName& request) {
    if (loader->app.thread == nullptr) return false;
    // The name is copied into the caller's string, which stays valid after the application ends.
    vesk_string_set_str(request.name, loader->app.name);
    return true;
}

bool handle_send_custom_signal(Loader* loader, LoaderRequestSendCustomSignal& request) {
    if (loader->app.thread == nullptr) return false;
    return vesk_thread_signal(loader->app.thread, request.signal, request.arg);
}

// The handlers are listed in the same order as LoaderRequests, one for each request.
constexpr auto kLoaderHandlers =
    vesk_service_handlers<LoaderRequests, handle_start, handle_stop, handle_app_closed, handle_lock,
                          handle_unlock, handle_is_locked, handle_get_application_name,
                          handle_send_custom_signal>();

Loader* loader_alloc() {
    auto* loader = static_cast<Loader*>(memmgr_calloc(1, sizeof(Loader)));
    loader->event_loop = vesk_event_loop_alloc();
    loader->queue = vesk_service_queue_alloc<LoaderRequests>(1);
    loader->pubsub = vesk_pubsub_alloc();
    // The requests are handled by the event loop that loader_srv runs, so every handler runs in
    // the loader's thread, one at a time.
    vesk_service_serve_on_loop<kLoaderHandlers>(loader->event_loop, loader->queue, loader);
    return loader;
}

template <typename Request>
typename Request::Reply call(Loader* loader, const Request& request) {
    vesk_check(loader != nullptr);
    return vesk_service_call(loader->queue, request);
}

// ---- The start-up hooks.

int32_t hook_thread_body(void* context) {
    // The context is the hook's index cast to a pointer, not an address. It selects the entry in
    // MORLUND_ON_SYSTEM_START.
    MORLUND_ON_SYSTEM_START[reinterpret_cast<uintptr_t>(context)]();
    return 0;
}

void hook_thread_state_callback(VeskThread* thread, VeskThreadState state, void*) {
    // Nobody joins a hook thread, so it is freed here once it has stopped.
    if (state == VeskThreadStateStopped) vesk_thread_free(thread);
}

}  // namespace

// The tables are searched settings, system, debug, then the rest. The first row whose name or
// appid equals the given string wins, and nullptr means no match.
const MorlundInternalApplication* loader_find_application_by_name(const char* name) {
    vesk_check(name != nullptr);
    for (const AppTable& table : kAppTables) {
        for (size_t i = 0; i < *table.count; ++i) {
            const MorlundInternalApplication& row = table.rows[i];
            if (strcmp(name, row.name) == 0 || strcmp(name, row.appid) == 0) return &row;
        }
    }
    return nullptr;
}

void loader_start_system_hooks(void) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Executing %d system start hooks",
                          static_cast<int>(MORLUND_ON_SYSTEM_START_COUNT));
    // Each hook runs in its own thread, and none is waited for, so they may finish in any order.
    for (size_t i = 0; i < MORLUND_ON_SYSTEM_START_COUNT; ++i) {
        VeskThread* thread = vesk_thread_alloc_ex(kHookThreadName, kLoaderHookStackSize,
                                                  hook_thread_body, reinterpret_cast<void*>(i));
        vesk_thread_set_state_callback(thread, hook_thread_state_callback);
        vesk_thread_start(thread);
    }
}

int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc();
    // The record exists before the hooks and the autorun start, so they can open the loader.
    vesk_record_create(RECORD_LOADER, loader);
    loader_start_system_hooks();
    if (MORLUND_AUTORUN_APP_NAME != nullptr && MORLUND_AUTORUN_APP_NAME[0] != '\0') {
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Starting autorun app: %s",
                              MORLUND_AUTORUN_APP_NAME);
        // The start is made directly rather than through the queue: a call would wait for a loop
        // that this same thread has not started yet. With no error_message, a failure is only
        // logged.
        loader_start_internal(loader, MORLUND_AUTORUN_APP_NAME, nullptr, nullptr);
    }
    vesk_event_loop_run(loader->event_loop);
    // The loop is not expected to return; if it does, the system crashes.
    vesk_crash("The loader's loop ended");
}

LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          VeskString* error_message) {
    vesk_check(name != nullptr);
    return call(loader, LoaderRequestStart{name, args, error_message});
}

LoaderStatus loader_stop(Loader* loader) {
    return call(loader, LoaderRequestStop{});
}

bool loader_is_locked(Loader* loader) {
    return call(loader, LoaderRequestIsLocked{});
}

bool loader_get_application_name(Loader* loader, VeskString* name) {
    vesk_check(name != nullptr);
    return call(loader, LoaderRequestGetApplicationName{name});
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    return call(loader, LoaderRequestSendCustomSignal{signal, arg});
}

// The pubsub pointer is fixed at allocation and is read directly, without going through the queue.
VeskPubSub* loader_get_pubsub(Loader* loader) {
    vesk_check(loader != nullptr);
    return loader->pubsub;
}
