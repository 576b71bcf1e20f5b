/*
 * Builds each queue as one heap block holding a static kernel queue followed by its message
 * storage, and wraps the kernel's send and receive calls so that every successful put notifies the
 * event-loop link with VeskEventLoopEventIn and every successful get with VeskEventLoopEventOut.
 * Each operation picks the interrupt form of the kernel call when running in an interrupt or with
 * interrupts masked; there it never waits. The event-loop contract reads readiness through the
 * count and space functions below. The link must be idle before the queue is freed, and drain
 * empties the queue through repeated non-waiting gets.
 */
#include "message_queue.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <queue.h>

#include "critical.h"
#include "sync_internal.h"

// The kernel queue lives in `container` and keeps its messages in `storage`, the flexible tail of
// the same block, so one free releases both; the tail is 8-aligned for the messages copied in and
// out.
struct VeskMessageQueue {
    StaticQueue_t container;
    VeskEventLoopLink link;
    uint32_t msg_count;
    uint32_t msg_size;
    alignas(8) uint8_t storage[];
};

namespace {

// The queue was created static, so its handle is just the address of the embedded container; alloc
// checks that creation returned this same address.
QueueHandle_t handle(VeskMessageQueue* q) {
    return reinterpret_cast<QueueHandle_t>(&q->container);
}

bool has_messages(VeskMessageQueue* q) {
    return vesk_message_queue_get_count(q) > 0;
}
bool has_space(VeskMessageQueue* q) {
    return vesk_message_queue_get_space(q) > 0;
}

}  // namespace

// Readable while at least one message waits, writable while at least one slot is empty.
const VeskEventLoopContract vesk_message_queue_event_loop_contract =
    vesk_event_loop_contract<VeskMessageQueue, has_messages, has_space>();

VeskMessageQueue* vesk_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vesk_sync::check_not_isr();
    vesk_check(msg_count > 0 && msg_size > 0);
    // The tail is msg_count × msg_size bytes, multiplied in size_t: 4 messages of 12 bytes add 48
    // bytes after the header fields.
    auto* q = static_cast<VeskMessageQueue*>(
        malloc(sizeof(VeskMessageQueue) + size_t{msg_count} * msg_size));
    q->link = {};
    q->msg_count = msg_count;
    q->msg_size = msg_size;
    // A mismatch between the returned handle and the container's address is a crash.
    vesk_check(xQueueCreateStatic(msg_count, msg_size, q->storage, &q->container) == handle(q));
    return q;
}

void vesk_message_queue_free(VeskMessageQueue* queue) {
    vesk_check(queue != nullptr);
    vesk_sync::check_not_isr();
    // Deleting the kernel object and the block is allowed only once the link reports idle.
    vesk_check(vesk_event_loop_link_is_idle(&queue->link));
    vQueueDelete(handle(queue));
    free(queue);
}

VeskStatus vesk_message_queue_put(VeskMessageQueue* queue, const void* message, uint32_t timeout) {
    vesk_check(queue != nullptr);
    if (message == nullptr) return VeskStatusErrorParameter;
    // The interrupt path cannot block, so only a zero timeout is accepted. `woken` records whether
    // the send unblocked a task and is passed to yield_from_isr only after the notification.
    if (vesk_kernel_is_irq_or_masked()) {
        if (timeout != 0) return VeskStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle(queue), message, &woken) != pdPASS)
            return VeskStatusErrorResource;
        vesk_event_loop_link_notify(&queue->link, VeskEventLoopEventIn);
        vesk_sync::yield_from_isr(woken);
        return VeskStatusOk;
    }
    // A receiver woken by the message may free the queue at once (a reply queue): while there is
    // room, the message is stored and the notification sent with no other thread running, so the
    // notification is the last touch of the queue. Only a sender that had to wait for room
    // touches the queue after its message went in, as it was inside the call all along.
    {
        VeskSchedulerSuspension suspension;
        if (xQueueSendToBack(handle(queue), message, 0) == pdPASS) {
            vesk_event_loop_link_notify(&queue->link, VeskEventLoopEventIn);
            return VeskStatusOk;
        }
    }
    // A full queue with no time to wait is a resource error, not a timeout.
    if (timeout == 0) return VeskStatusErrorResource;
    // The blocking retry runs with the scheduler running again, so any failure here means the time
    // ran out.
    if (xQueueSendToBack(handle(queue), message, vesk_sync::kernel_ticks(timeout)) != pdPASS) {
        return VeskStatusErrorTimeout;
    }
    vesk_event_loop_link_notify(&queue->link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

VeskStatus vesk_message_queue_get(VeskMessageQueue* queue, void* message, uint32_t timeout) {
    vesk_check(queue != nullptr);
    if (message == nullptr) return VeskStatusErrorParameter;
    if (vesk_kernel_is_irq_or_masked()) {
        if (timeout != 0) return VeskStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle(queue), message, &woken) != pdPASS)
            return VeskStatusErrorResource;
        vesk_event_loop_link_notify(&queue->link, VeskEventLoopEventOut);
        vesk_sync::yield_from_isr(woken);
        return VeskStatusOk;
    }
    if (xQueueReceive(handle(queue), message, vesk_sync::kernel_ticks(timeout)) != pdPASS) {
        // The status of a failed receive is chosen from the timeout by failed_wait.
        return vesk_sync::failed_wait(timeout);
    }
    // A message taken means one slot freed, hence the Out event.
    vesk_event_loop_link_notify(&queue->link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

uint32_t vesk_message_queue_get_count(VeskMessageQueue* queue) {
    vesk_check(queue != nullptr);
    if (vesk_kernel_is_irq_or_masked()) return uxQueueMessagesWaitingFromISR(handle(queue));
    return uxQueueMessagesWaiting(handle(queue));
}

uint32_t vesk_message_queue_get_space(VeskMessageQueue* queue) {
    vesk_check(queue != nullptr);
    if (vesk_kernel_is_irq_or_masked()) {
        const uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
        // Capacity minus messages waiting, read inside an interrupt-level critical section so both
        // come from one state: 8 slots with 3 waiting gives 5.
        const uint32_t space = queue->msg_count - uxQueueMessagesWaitingFromISR(handle(queue));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return uxQueueSpacesAvailable(handle(queue));
}

uint32_t vesk_message_queue_get_message_size(VeskMessageQueue* queue) {
    vesk_check(queue != nullptr);
    return queue->msg_size;
}

VeskStatus vesk_message_queue_reset(VeskMessageQueue* queue) {
    vesk_check(queue != nullptr);
    if (vesk_kernel_is_irq_or_masked()) return VeskStatusErrorISR;
    xQueueReset(handle(queue));
    // A reset queue is all space, so only Out is signalled.
    vesk_event_loop_link_notify(&queue->link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

size_t vesk_message_queue_drain(VeskMessageQueue* queue, VeskMessageQueueDrainCallback callback,
                                void* context) {
    vesk_check(queue != nullptr && callback != nullptr);
    // One message's worth of buffer, reused for every message taken.
    void* message = malloc(queue->msg_size);
    size_t taken = 0;
    // Stops at the first get that fails, which is an empty queue since the timeout is 0; messages
    // put while draining are taken too. The callback runs with no lock held.
    while (vesk_message_queue_get(queue, message, 0) == VeskStatusOk) {
        callback(message, context);
        ++taken;
    }
    free(message);
    return taken;
}
