// The desktop's stand-in until the desktop is built: the thread "DesktopSrv" publishes the record
// "desktop" and carries out replace requests one at a time through the loader. It asks the
// running application to exit, waits for its end, then starts the one asked for. It has none of
// the desktop's own behaviour (mode switch, overlay, default applications).
#include <desktop.h>
#include <loader.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>

namespace {

constexpr char kTag[] = "Desktop";
// Requests waiting; a further one is refused.
constexpr uint32_t kQueueLength = 3;
// How long to wait for the running application's end before asking it again.
constexpr uint32_t kExitWaitMs = 1000;

typedef struct {
    char* name;
    char* args;  // null for none
} DesktopStandInRequest;

}  // namespace

struct Desktop {
    VeskMessageQueue* queue;  // of DesktopStandInRequest
    VeskSemaphore* stopped;   // given on each end of an application
    Loader* loader;
};

namespace {

void on_loader_event(const void* message, void* context) {
    const auto* event = static_cast<const LoaderEvent*>(message);
    if (event->type != LoaderEventTypeApplicationStopped) return;
    vesk_semaphore_release(static_cast<Desktop*>(context)->stopped);
}

// Ends the running application; false when it does not take the exit signal.
bool stop_running_app(Desktop* desktop) {
    while (loader_is_locked(desktop->loader)) {
        if (loader_stop(desktop->loader) == LoaderStatusErrorNoSignalHandler) return false;
        vesk_semaphore_acquire(desktop->stopped, kExitWaitMs);
    }
    return true;
}

void carry_out(Desktop* desktop, const DesktopStandInRequest& request) {
    if (!stop_running_app(desktop)) {
        vesk_log_print_format(VeskLogLevelWarn, kTag,
                              "The running application has no signal handler; %s not started",
                              request.name);
        return;
    }
    VeskString* message = vesk_string_alloc();
    if (loader_start(desktop->loader, request.name, request.args, message) != LoaderStatusOk) {
        vesk_log_print_format(VeskLogLevelError, kTag, "%s", vesk_string_get_cstr(message));
    }
    vesk_string_free(message);
}

}  // namespace

int32_t desktop_srv(void* context) {
    (void)context;
    auto* desktop = static_cast<Desktop*>(memmgr_calloc(1, sizeof(Desktop)));
    desktop->queue = vesk_message_queue_alloc(kQueueLength, sizeof(DesktopStandInRequest));
    desktop->stopped = vesk_semaphore_alloc(1, 0);
    desktop->loader = static_cast<Loader*>(vesk_record_open(RECORD_LOADER));
    vesk_pubsub_subscribe(loader_get_pubsub(desktop->loader), on_loader_event, desktop);
    vesk_record_create(RECORD_DESKTOP, desktop);
    for (;;) {
        DesktopStandInRequest request;
        vesk_check(vesk_message_queue_get(desktop->queue, &request, VeskWaitForever) ==
                   VeskStatusOk);
        carry_out(desktop, request);
        memmgr_free(request.name);
        memmgr_free(request.args);
    }
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vesk_check(desktop != nullptr && name != nullptr);
    DesktopStandInRequest request = {memmgr_strdup(name), args ? memmgr_strdup(args) : nullptr};
    if (vesk_message_queue_put(desktop->queue, &request, 0) == VeskStatusOk) return true;
    memmgr_free(request.name);
    memmgr_free(request.args);
    return false;
}
