/*
 * Wraps a static kernel semaphore in one heap block with an event-loop link and the maximum count.
 * The maximum is kept here for get_space and for the contract's below-maximum test. A maximum of 1
 * makes a binary kernel semaphore, anything larger a counting one. A successful acquire notifies
 * the link with VeskEventLoopEventOut and a release with VeskEventLoopEventIn; from an interrupt
 * neither ever waits. From a thread, release gives and notifies with the scheduler suspended, and
 * free requires an idle link.
 */
#include "semaphore.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "sync_internal.h"

struct VeskSemaphore {
    StaticSemaphore_t container;
    VeskEventLoopLink link;
    uint32_t max_count;
};

namespace {

SemaphoreHandle_t handle(VeskSemaphore* s) {
    return reinterpret_cast<SemaphoreHandle_t>(&s->container);
}

bool has_count(VeskSemaphore* s) {
    return vesk_semaphore_get_count(s) > 0;
}
bool below_maximum(VeskSemaphore* s) {
    // Writable while a release would still succeed: count 3 with maximum 5 is true, 5 of 5 false.
    return vesk_semaphore_get_count(s) < s->max_count;
}

}  // namespace

const VeskEventLoopContract vesk_semaphore_event_loop_contract =
    vesk_event_loop_contract<VeskSemaphore, has_count, below_maximum>();

VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vesk_sync::check_not_isr();
    vesk_check(max_count > 0 && max_count >= initial_count);
    auto* s = static_cast<VeskSemaphore*>(malloc(sizeof(VeskSemaphore)));
    s->link = {};
    s->max_count = max_count;
    // A binary kernel semaphore starts empty, so an initial count of 1 takes one give: alloc(1, 1)
    // creates it, then gives once to reach count 1; alloc(5, 2) goes straight to a counting
    // semaphore holding 2.
    if (max_count == 1) {
        vesk_check(xSemaphoreCreateBinaryStatic(&s->container) == handle(s));
        if (initial_count == 1) vesk_check(xSemaphoreGive(handle(s)) == pdPASS);
    } else {
        vesk_check(xSemaphoreCreateCountingStatic(max_count, initial_count, &s->container) ==
                   handle(s));
    }
    return s;
}

void vesk_semaphore_free(VeskSemaphore* semaphore) {
    vesk_check(semaphore != nullptr);
    vesk_sync::check_not_isr();
    vesk_check(vesk_event_loop_link_is_idle(&semaphore->link));
    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout) {
    vesk_check(semaphore != nullptr);
    if (vesk_kernel_is_irq_or_masked()) {
        // Only a zero timeout is accepted because the interrupt path cannot block.
        if (timeout != 0) return VeskStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS)
            return VeskStatusErrorResource;
        vesk_event_loop_link_notify(&semaphore->link, VeskEventLoopEventOut);
        vesk_sync::yield_from_isr(woken);
        return VeskStatusOk;
    }
    if (xSemaphoreTake(handle(semaphore), vesk_sync::kernel_ticks(timeout)) != pdPASS) {
        // The status for a failed take is chosen from the timeout by failed_wait.
        return vesk_sync::failed_wait(timeout);
    }
    vesk_event_loop_link_notify(&semaphore->link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore) {
    vesk_check(semaphore != nullptr);
    if (vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle(semaphore), &woken) != pdPASS)
            return VeskStatusErrorResource;
        vesk_event_loop_link_notify(&semaphore->link, VeskEventLoopEventIn);
        vesk_sync::yield_from_isr(woken);
        return VeskStatusOk;
    }
    // A waiter woken by the give may free the semaphore at once (a completion handed over): no
    // thread runs until the notification is sent, which is the last touch of the object.
    VeskSchedulerSuspension suspension;
    // The give fails at the maximum, for example a binary semaphore already at 1; the suspension
    // is still released on return.
    if (xSemaphoreGive(handle(semaphore)) != pdPASS) return VeskStatusErrorResource;
    vesk_event_loop_link_notify(&semaphore->link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore) {
    vesk_check(semaphore != nullptr);
    if (vesk_kernel_is_irq_or_masked()) return uxSemaphoreGetCountFromISR(handle(semaphore));
    return uxSemaphoreGetCount(handle(semaphore));
}

uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore) {
    vesk_check(semaphore != nullptr);
    // Maximum minus current count: maximum 5 with count 2 leaves 3.
    return semaphore->max_count - vesk_semaphore_get_count(semaphore);
}
