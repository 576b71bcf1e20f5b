// A call of a function once, after a delay, in the thread of an event loop: a one-shot timer of
// the loop. The handle stays the caller's until it cancels it; a cancel before the delay ran out
// means the call never happens.
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>

typedef void (*RunLaterCallback)(void* context);

typedef struct RunLater RunLater;

// From the loop's thread.
RunLater* run_later(VeskEventLoop* loop, RunLaterCallback callback, void* context,
                    uint32_t delay_ms);
// Frees the timer and the handle; null is ignored.
void run_later_cancel(RunLater* handle);
