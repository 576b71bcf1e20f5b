#include "vesk_stream_buffer.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include "sync_internal.h"

struct VeskStreamBuffer {
    StaticStreamBuffer_t container;
    VeskEventLoopLink link;
    size_t size;
    size_t trigger_level;
    alignas(8) uint8_t storage[];
};

namespace {

StreamBufferHandle_t handle(VeskStreamBuffer* b) {
    return reinterpret_cast<StreamBufferHandle_t>(&b->container);
}

bool has_bytes(VeskStreamBuffer* b) {
    return vesk_stream_buffer_bytes_available(b) > 0;
}
bool has_space(VeskStreamBuffer* b) {
    return vesk_stream_buffer_spaces_available(b) > 0;
}

// A send notifies In only once the stored bytes reach the trigger level, as the kernel wakes a
// blocked receiver.
void after_send(VeskStreamBuffer* b, size_t sent) {
    if (sent > 0 && vesk_stream_buffer_bytes_available(b) >= b->trigger_level) {
        vesk_event_loop_link_notify(&b->link, VeskEventLoopEventIn);
    }
}

}  // namespace

const VeskEventLoopContract vesk_stream_buffer_event_loop_contract =
    vesk_event_loop_contract<VeskStreamBuffer, has_bytes, has_space>();

VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vesk_sync::check_not_isr();
    vesk_check(size > 0 && trigger_level <= size);
    auto* b = static_cast<VeskStreamBuffer*>(malloc(sizeof(VeskStreamBuffer) + size + 1));
    b->link = {};
    b->size = size;
    b->trigger_level = trigger_level ? trigger_level : 1;
    vesk_check(xStreamBufferCreateStatic(size, trigger_level, b->storage, &b->container) ==
               handle(b));
    return b;
}

void vesk_stream_buffer_free(VeskStreamBuffer* buffer) {
    vesk_check(buffer != nullptr);
    vesk_sync::check_not_isr();
    vesk_check(vesk_event_loop_link_is_idle(&buffer->link));
    vStreamBufferDelete(handle(buffer));
    free(buffer);
}

size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length,
                               uint32_t timeout) {
    vesk_check(buffer != nullptr);
    size_t sent;
    if (vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle(buffer), data, length, &woken);
        after_send(buffer, sent);
        vesk_sync::yield_from_isr(woken);
        return sent;
    }
    {
        // A receiver woken by the bytes may free the buffer at once: when they all fit, they are
        // stored and notified with no other thread running, so the notification is the last
        // touch of the buffer. Only a sender that has to wait for room touches the buffer after
        // its bytes went in, as it is inside the call all along.
        VeskSchedulerSuspension suspension;
        if (xStreamBufferSpacesAvailable(handle(buffer)) >= length) {
            sent = xStreamBufferSend(handle(buffer), data, length, 0);
            after_send(buffer, sent);
            return sent;
        }
    }
    sent = xStreamBufferSend(handle(buffer), data, length, vesk_sync::kernel_ticks(timeout));
    after_send(buffer, sent);
    return sent;
}

size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length,
                                  uint32_t timeout) {
    vesk_check(buffer != nullptr);
    size_t received;
    if (vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle(buffer), data, length, &woken);
        if (received) vesk_event_loop_link_notify(&buffer->link, VeskEventLoopEventOut);
        vesk_sync::yield_from_isr(woken);
    } else {
        received =
            xStreamBufferReceive(handle(buffer), data, length, vesk_sync::kernel_ticks(timeout));
        if (received) vesk_event_loop_link_notify(&buffer->link, VeskEventLoopEventOut);
    }
    return received;
}

size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer != nullptr);
    return xStreamBufferBytesAvailable(handle(buffer));
}

size_t vesk_stream_buffer_spaces_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer != nullptr);
    return xStreamBufferSpacesAvailable(handle(buffer));
}

VeskStatus vesk_stream_buffer_reset(VeskStreamBuffer* buffer) {
    vesk_check(buffer != nullptr);
    if (xStreamBufferReset(handle(buffer)) != pdPASS) return VeskStatusError;
    vesk_event_loop_link_notify(&buffer->link, VeskEventLoopEventOut);
    return VeskStatusOk;
}
