// The loader's thread, its requests and the one application's life: start by name, the exit
// and custom signals, and the clean-up once the application thread has ended.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/service_call.h>
#include <vesk/core/status.h>
#include <vesk_hal_memory.h>
#include <vesk_hal_power.h>

#include "loader_i.h"

namespace {

constexpr char kTag[] = "Loader";
constexpr char kHookThreadName[] = "Hook thread";

// In handler-table order.
typedef enum : uint8_t {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,    // reserved: no call sends it
    LoaderMessageTypeUnlock = 4,  // reserved: no call sends it
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeCount = 8,
} LoaderMessageType;

using LoaderMessage = VeskServiceMessage<LoaderMessageType>;

// The input of a start; the output is a LoaderStatus.
typedef struct {
    const char* name;
    const char* args;
    VeskString* error_message;
} LoaderMessageStartByName;

// The input of a custom signal; the output is a bool.
typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageLoaderSendCustomSignal;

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
    if (state != VeskThreadStateStopped) return;
    auto* loader = static_cast<Loader*>(context);
    const LoaderMessage message = {LoaderMessageTypeAppClosed, nullptr, nullptr, nullptr};
    vesk_check(vesk_message_queue_put(loader->queue, &message, VeskWaitForever) == VeskStatusOk);
}

void loader_start_app_thread(Loader* loader, MorlundInternalApplicationFlag flags) {
    VeskThread* thread = loader->app.thread;
    if (vesk_hal_memory_get_heap_track_mode() != VeskHalMemoryHeapTrackModeNone) {
        vesk_thread_enable_heap_trace(thread);
    } else {
        vesk_thread_disable_heap_trace(thread);
    }
    if (!(flags & MorlundInternalApplicationFlagInsomniaSafe)) {
        vesk_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }
    vesk_thread_set_state_callback(thread, loader_thread_state_callback);
    vesk_thread_set_state_context(thread, loader);
    vesk_thread_start(thread);
}

void loader_start_internal_app(Loader* loader, const MorlundInternalApplication* row,
                               const char* args) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Starting %s", row->name);
    publish(loader, LoaderEventTypeApplicationBeforeLoad);
    vesk_check(loader->app.args == nullptr);
    if (args != nullptr && args[0] != '\0') loader->app.args = memmgr_strdup(args);
    loader->app.thread =
        vesk_thread_alloc_ex(row->name, row->stack_size, row->app, loader->app.args);
    vesk_thread_set_appid(loader->app.thread, row->appid);
    loader->app.name = row->name;
    loader_start_app_thread(loader, row->flags);
}

LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args,
                                   VeskString* error_message) {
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
    return report(LoaderStatusOk, error_message, "%s", "App started");
}

// ---- The handlers, in type order.

bool handle_start(Loader* loader, void* input, void* output) {
    const auto* start = static_cast<const LoaderMessageStartByName*>(input);
    *static_cast<LoaderStatus*>(output) =
        loader_start_internal(loader, start->name, start->args, start->error_message);
    return true;
}

bool handle_stop(Loader* loader, void*, void* output) {
    LoaderStatus status = LoaderStatusErrorAppNotRunning;
    if (loader->app.thread != nullptr) {
        status = vesk_thread_signal(loader->app.thread, VeskSignalExit, nullptr)
                     ? LoaderStatusOk
                     : LoaderStatusErrorNoSignalHandler;
    }
    *static_cast<LoaderStatus*>(output) = status;
    return true;
}

bool handle_app_closed(Loader* loader, void*, void*) {
    LoaderAppData& app = loader->app;
    vesk_check(app.thread != nullptr);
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
    app.thread = nullptr;
    app.name = nullptr;
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Application stopped. Free heap: %zu",
                          memmgr_get_free_heap());
    publish(loader, LoaderEventTypeApplicationStopped);
    return true;
}

bool handle_reserved(Loader*, void*, void*) {
    return true;
}

bool handle_is_locked(Loader* loader, void*, void* output) {
    *static_cast<bool*>(output) = loader->app.thread != nullptr;
    return true;
}

bool handle_get_application_name(Loader* loader, void* input, void* output) {
    bool found = false;
    if (loader->app.thread != nullptr) {
        vesk_string_set_str(static_cast<VeskString*>(input), loader->app.name);
        found = true;
    }
    *static_cast<bool*>(output) = found;
    return true;
}

bool handle_send_custom_signal(Loader* loader, void* input, void* output) {
    const auto* signal = static_cast<const LoaderMessageLoaderSendCustomSignal*>(input);
    bool handled = false;
    if (loader->app.thread != nullptr) {
        handled = vesk_thread_signal(loader->app.thread, signal->signal, signal->arg);
    }
    *static_cast<bool*>(output) = handled;
    return true;
}

constexpr auto loader_handlers =
    vesk_service_handlers<LoaderMessageType, LoaderMessageTypeCount, Loader>(
        handle_start, handle_stop, handle_app_closed, handle_reserved, handle_reserved,
        handle_is_locked, handle_get_application_name, handle_send_custom_signal);

void loader_queue_callback(void* object, void* context) {
    auto* queue = static_cast<VeskMessageQueue*>(object);
    LoaderMessage message;
    vesk_check(vesk_message_queue_get(queue, &message, 0) == VeskStatusOk);
    vesk_service_dispatch(loader_handlers, static_cast<Loader*>(context), message);
}

Loader* loader_alloc() {
    auto* loader = static_cast<Loader*>(memmgr_calloc(1, sizeof(Loader)));
    loader->event_loop = vesk_event_loop_alloc();
    loader->queue = vesk_service_queue_alloc<LoaderMessageType>(1);
    loader->pubsub = vesk_pubsub_alloc();
    vesk_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, VeskEventLoopEventIn,
                                            loader_queue_callback, loader);
    return loader;
}

void call(Loader* loader, LoaderMessageType type, void* input, void* output) {
    vesk_check(loader != nullptr);
    vesk_service_call(loader->queue, type, input, output);
}

// ---- The start-up hooks.

int32_t hook_thread_body(void* context) {
    MORLUND_ON_SYSTEM_START[reinterpret_cast<uintptr_t>(context)]();
    return 0;
}

void hook_thread_state_callback(VeskThread* thread, VeskThreadState state, void*) {
    if (state == VeskThreadStateStopped) vesk_thread_free(thread);
}

}  // namespace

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
    vesk_record_create(RECORD_LOADER, loader);
    loader_start_system_hooks();
    if (MORLUND_AUTORUN_APP_NAME != nullptr && MORLUND_AUTORUN_APP_NAME[0] != '\0') {
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Starting autorun app: %s",
                              MORLUND_AUTORUN_APP_NAME);
        loader_start_internal(loader, MORLUND_AUTORUN_APP_NAME, nullptr, nullptr);
    }
    vesk_event_loop_run(loader->event_loop);
    vesk_crash("The loader's loop ended");
}

LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          VeskString* error_message) {
    vesk_check(name != nullptr);
    LoaderMessageStartByName start = {name, args, error_message};
    LoaderStatus status = LoaderStatusOk;
    call(loader, LoaderMessageTypeStart, &start, &status);
    return status;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    call(loader, LoaderMessageTypeStop, nullptr, &status);
    return status;
}

bool loader_is_locked(Loader* loader) {
    bool locked = false;
    call(loader, LoaderMessageTypeIsLocked, nullptr, &locked);
    return locked;
}

bool loader_get_application_name(Loader* loader, VeskString* name) {
    vesk_check(name != nullptr);
    bool found = false;
    call(loader, LoaderMessageTypeGetApplicationName, name, &found);
    return found;
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessageLoaderSendCustomSignal message = {signal, arg};
    bool handled = false;
    call(loader, LoaderMessageTypeSendCustomSignal, &message, &handled);
    return handled;
}

VeskPubSub* loader_get_pubsub(Loader* loader) {
    vesk_check(loader != nullptr);
    return loader->pubsub;
}
