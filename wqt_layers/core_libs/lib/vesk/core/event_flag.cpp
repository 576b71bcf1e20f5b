/*
 * Wraps a kernel event group in one heap block, which can carry extra room for an owner after it,
 * plus a link through which an event loop subscribes. A set from a thread changes the bits and
 * then notifies the loop's In subscriber; a clear notifies the Out subscriber. From an interrupt,
 * both calls are posted to the kernel's timer task, which repeats the same call in thread context.
 * A wait that succeeds also notifies Out, and freeing requires that no loop is still subscribed.
 */
#include "event_flag.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <timers.h>

#include "critical.h"
#include "sync_internal.h"

struct VeskEventFlag {
    StaticEventGroup_t container;
    VeskEventLoopLink link;
};

namespace {

// Where an owner's room starts in the flag's block: after the flag, at the heap's alignment.
constexpr size_t kHeapAlignment = 8;
// Rounds the flag's size up to a multiple of 8; if the flag took 52 bytes, (52 + 7) & ~7 gives 56,
// and the room starts at that offset.
constexpr size_t kRoomOffset = (sizeof(VeskEventFlag) + kHeapAlignment - 1) & ~(kHeapAlignment - 1);

EventGroupHandle_t handle(VeskEventFlag* flag) {
    return reinterpret_cast<EventGroupHandle_t>(&flag->container);
}

void notify_if_shared(VeskEventFlag* flag, uint32_t result, uint32_t bits,
                      VeskEventLoopEvent event) {
    // Notifies only when the kernel reported no error and at least one requested bit shows in the
    // result. For a clear the result is the bits before clearing, so clearing bits that were
    // already off wakes nobody.
    if ((result & VeskFlagError) == 0 && (result & bits) != 0)
        vesk_event_loop_link_notify(&flag->link, event);
}

// The thread-context half of a set or clear from an interrupt: the timer task changes the bits
// and notifies, in that order, so a loop woken by the notification sees the bits.
void deferred_set(void* flag, uint32_t bits) {
    vesk_event_flag_set(static_cast<VeskEventFlag*>(flag), bits);
}
void deferred_clear(void* flag, uint32_t bits) {
    vesk_event_flag_clear(static_cast<VeskEventFlag*>(flag), bits);
}

uint32_t event_bits(VeskEventFlag* flag) {
    return vesk_event_flag_get(flag) & VESK_EVENT_FLAG_BITS;
}
bool any_set(VeskEventFlag* flag) {
    return event_bits(flag) != 0;
}
bool any_clear(VeskEventFlag* flag) {
    return event_bits(flag) != VESK_EVENT_FLAG_BITS;
}

}  // namespace

const VeskEventLoopContract vesk_event_flag_event_loop_contract =
    vesk_event_loop_contract<VeskEventFlag, any_set, any_clear>();

VeskEventFlag* vesk_event_flag_alloc(void) {
    return vesk_sync::event_flag_alloc_with_room(0);
}

VeskEventFlag* vesk_sync::event_flag_alloc_with_room(size_t room) {
    check_not_isr();
    auto* flag = static_cast<VeskEventFlag*>(malloc(kRoomOffset + room));
    // The link must start empty: free checks that it is idle, and subscribing requires each of its
    // slots to be null.
    flag->link = {};
    // The event group is built in place in the block, so the handle the kernel returns must be the
    // container's own address.
    vesk_check(xEventGroupCreateStatic(&flag->container) == handle(flag));
    return flag;
}

void* vesk_sync::event_flag_room(VeskEventFlag* flag) {
    vesk_check(flag != nullptr);
    return reinterpret_cast<uint8_t*>(flag) + kRoomOffset;
}

void vesk_event_flag_free(VeskEventFlag* flag) {
    vesk_check(flag != nullptr);
    vesk_sync::check_not_isr();
    vesk_check(vesk_event_loop_link_is_idle(&flag->link));
    vEventGroupDelete(handle(flag));
    free(flag);
}

uint32_t vesk_event_flag_set(VeskEventFlag* flag, uint32_t bits) {
    vesk_check(flag != nullptr);
    vesk_check((bits & ~VESK_EVENT_FLAG_BITS) == 0);
    VeskCriticalSection section;
    if (vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        // Posting fails when the timer task's queue is full; then no bits change and the caller
        // gets VeskFlagErrorResource.
        if (xTimerPendFunctionCallFromISR(deferred_set, flag, bits, &woken) != pdPASS)
            return VeskFlagErrorResource;
        vesk_sync::yield_from_isr(woken);
        // Returns the requested bits, not the flags after setting, since the set happens later in
        // the timer task.
        return bits;
    }
    uint32_t result = xEventGroupSetBits(handle(flag), bits);
    notify_if_shared(flag, result, bits, VeskEventLoopEventIn);
    return result;
}

uint32_t vesk_event_flag_clear(VeskEventFlag* flag, uint32_t bits) {
    vesk_check(flag != nullptr);
    vesk_check((bits & ~VESK_EVENT_FLAG_BITS) == 0);
    VeskCriticalSection section;
    if (vesk_kernel_is_irq_or_masked()) {
        // Read before the clear is posted, so the returned value may differ from the flags at the
        // moment the deferred clear runs.
        uint32_t before = xEventGroupGetBitsFromISR(handle(flag));
        BaseType_t woken = pdFALSE;
        if (xTimerPendFunctionCallFromISR(deferred_clear, flag, bits, &woken) != pdPASS)
            return VeskFlagErrorResource;
        vesk_sync::yield_from_isr(woken);
        return before;
    }
    uint32_t before = xEventGroupClearBits(handle(flag), bits);
    notify_if_shared(flag, before, bits, VeskEventLoopEventOut);
    return before;
}

uint32_t vesk_event_flag_get(VeskEventFlag* flag) {
    vesk_check(flag != nullptr);
    if (vesk_kernel_is_irq_or_masked()) return xEventGroupGetBitsFromISR(handle(flag));
    return xEventGroupGetBits(handle(flag));
}

uint32_t vesk_event_flag_wait(VeskEventFlag* flag, uint32_t bits, uint32_t options,
                              uint32_t timeout) {
    vesk_check(flag != nullptr);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check((bits & ~VESK_EVENT_FLAG_BITS) == 0);
    const bool all = (options & VeskFlagWaitAll) != 0;
    const bool clear = (options & VeskFlagNoClear) == 0;
    uint32_t result = xEventGroupWaitBits(handle(flag), bits, clear ? pdTRUE : pdFALSE,
                                          all ? pdTRUE : pdFALSE, vesk_sync::kernel_ticks(timeout));
    // The kernel returns the bits even when it gives up, so whether the wait was met is judged
    // from the result. With timeout 0, a miss counts as a resource error rather than a timeout.
    const bool met = all ? (result & bits) == bits : (result & bits) != 0;
    if (!met) return timeout == 0 ? VeskFlagErrorResource : VeskFlagErrorTimeout;
    // Every successful wait tells the Out subscriber, whether the awaited bits were cleared or
    // kept with VeskFlagNoClear.
    vesk_event_loop_link_notify(&flag->link, VeskEventLoopEventOut);
    return result;
}
