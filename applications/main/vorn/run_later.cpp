// One delayed call on an event loop's one-shot timer.
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>

#include "run_later.h"

// Owns its timer and the callback with its context; it is freed only by run_later_cancel.
struct RunLater {
    VeskEventLoopTimer* timer;
    RunLaterCallback callback;
    void* callback_context;
};

namespace {

// Calls the stored callback, but the handle stays allocated until cancelled.
void on_timer(void* context) {
    auto* handle = static_cast<RunLater*>(context);
    handle->callback(handle->callback_context);
}

}  // namespace

// Allocates the handle first, so it can be the timer's context before the one-shot timer starts.
RunLater* run_later(VeskEventLoop* loop, RunLaterCallback callback, void* context,
                    uint32_t delay_ms) {
    vesk_check(loop && callback);
    auto* handle = static_cast<RunLater*>(memmgr_malloc(sizeof(RunLater)));
    handle->callback = callback;
    handle->callback_context = context;
    handle->timer = vesk_event_loop_timer_alloc(loop, on_timer, VeskEventLoopTimerTypeOnce, handle);
    vesk_event_loop_timer_start(handle->timer, vesk_ms_to_ticks(delay_ms));
    return handle;
}

// Freeing the timer first stops it, so a pending call does not run.
void run_later_cancel(RunLater* handle) {
    if (handle == nullptr) return;
    vesk_event_loop_timer_free(handle->timer);
    memmgr_free(handle);
}
