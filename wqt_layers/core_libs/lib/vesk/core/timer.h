// Kernel software timers, run in the kernel's timer task ("TimersSrv"). Callbacks must not block.
#pragma once

#include <stdint.h>

#include "status.h"

typedef struct VeskTimer VeskTimer;
typedef void (*VeskTimerCallback)(void* context);

typedef enum : uint8_t {
    VeskTimerTypeOnce = 0,
    VeskTimerTypePeriodic = 1,
} VeskTimerType;

// Not from an interrupt; the callback must not be null.
VeskTimer* vesk_timer_alloc(VeskTimerCallback callback, VeskTimerType type, void* context);
// Queues the delete, waits until the timer task processed it, then frees the timer, so no
// callback runs on freed memory. Not from a timer callback (the timer task would wait for itself).
void vesk_timer_free(VeskTimer* timer);
// Sets the period to `ticks` and starts or restarts the timer. 0 and VeskWaitForever are crashes.
// VeskStatusErrorResource when the command cannot be queued.
VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks);
// Always VeskStatusOk (a command that cannot be queued is a crash).
VeskStatus vesk_timer_stop(VeskTimer* timer);
bool vesk_timer_is_running(VeskTimer* timer);
// Returns when every command queued before has been processed. Not from a timer callback.
void vesk_timer_flush(void);
