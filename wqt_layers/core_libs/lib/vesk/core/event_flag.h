// Event flags: 24 event bits that threads wait on (any or all of a set, clearing them or not),
// subscribable to an event loop.
#pragma once

#include <stdint.h>

#include "event_loop_link.h"
#include "status.h"

typedef struct VeskEventFlag VeskEventFlag;

// The highest usable bit is 23.
constexpr uint32_t VESK_EVENT_FLAG_BITS = 0x00FFFFFFu;

VeskEventFlag* vesk_event_flag_alloc(void);
void vesk_event_flag_free(VeskEventFlag* flag);

// Sets bits (below 2^24) and returns the flags after setting. From an interrupt the setting is
// done by the kernel's timer task, which then notifies the event loop; the call returns the
// requested bits, or VeskFlagErrorResource when the work could not be posted.
uint32_t vesk_event_flag_set(VeskEventFlag* flag, uint32_t bits);
// Clears bits and returns the flags as they were before (from an interrupt: as read before the
// deferred clear is posted).
uint32_t vesk_event_flag_clear(VeskEventFlag* flag, uint32_t bits);
uint32_t vesk_event_flag_get(VeskEventFlag* flag);
// Waits for any (VeskFlagWaitAny) or all (VeskFlagWaitAll) of the bits; without VeskFlagNoClear
// the awaited bits are cleared. Returns the flags as they were when the wait ended, or
// VeskFlagErrorResource (timeout 0) / VeskFlagErrorTimeout. Not from an interrupt.
uint32_t vesk_event_flag_wait(VeskEventFlag* flag, uint32_t bits, uint32_t options,
                              uint32_t timeout);

extern const VeskEventLoopContract vesk_event_flag_event_loop_contract;
