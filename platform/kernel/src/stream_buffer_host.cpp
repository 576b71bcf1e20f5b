// Stream buffers: a ring of size + 1 bytes (one always free tells full from empty), one blocked
// receiver and one blocked sender at most.
#include <string.h>

#include <algorithm>
#include <new>

#include "kernel_internal.h"
#include "stream_buffer.h"

namespace vk {
namespace {

constexpr uint32_t kStreamMagic = 0x53744266u;

// The host state of one stream buffer, held in a side-table entry; storage is the caller's array,
// and head equal to tail means empty.
struct StreamBuffer {
    uint8_t* storage = nullptr;
    size_t length = 0;  // storage size: capacity + 1
    size_t head = 0;    // next byte to read
    size_t tail = 0;    // next byte to write
    // Bytes that must be stored before a blocked receiver is woken; a level of 0 is always stored
    // as 1.
    size_t trigger = 1;
    List receiver;
    List sender;

    // Adding length before the modulo keeps the unsigned subtraction from wrapping: with length 9,
    // head 7 and tail 2, (2 + 9 - 7) % 9 gives 4 bytes.
    size_t stored() const { return (tail + length - head) % length; }
    // One byte stays unused, so a full ring holds length - 1 bytes.
    size_t space() const { return length - 1 - stored(); }

    // Takes only what fits and returns that count; the copy wraps in two pieces, so with length 9,
    // tail 7 and 4 bytes, 2 go to the end, 2 to the start, and tail becomes 2.
    size_t write(const uint8_t* data, size_t n) {
        n = std::min(n, space());
        size_t first = std::min(n, length - tail);
        memcpy(storage + tail, data, first);
        memcpy(storage, data + first, n - first);
        tail = (tail + n) % length;
        return n;
    }
    size_t read(uint8_t* data, size_t n) {
        n = std::min(n, stored());
        size_t first = std::min(n, length - head);
        memcpy(data, storage + head, first);
        memcpy(data + first, storage, n - first);
        head = (head + n) % length;
        return n;
    }
};
SideTable<StreamBuffer, kStreamMagic> g_stream_buffers;

StreamBuffer* checked(StreamBufferHandle_t handle) {
    StreamBuffer* b = g_stream_buffers.find(handle);
    VK_ASSERT(b != nullptr);
    return b;
}

// After a write: a blocked receiver is released once the trigger level is reached.
bool after_write(StreamBuffer* b, size_t written) {
    if (written && b->stored() >= b->trigger) return wake_first_waiter(&b->receiver);
    return false;
}

// Any byte read makes room, so the blocked sender is woken whatever the amount.
bool after_read(StreamBuffer* b, size_t read) {
    return read ? wake_first_waiter(&b->sender) : false;
}

}  // namespace
}  // namespace vk

using namespace vk;

extern "C" {

// The trigger may equal the size but not exceed it; the handle returned is the caller's buffer.
StreamBufferHandle_t xStreamBufferCreateStatic(size_t size_bytes, size_t trigger_level,
                                               uint8_t* storage, StaticStreamBuffer_t* buffer) {
    VK_ASSERT(buffer != nullptr && storage != nullptr && size_bytes > 0);
    VK_ASSERT(trigger_level <= size_bytes);
    Lock lk;
    StreamBuffer* b = g_stream_buffers.create(buffer);
    b->storage = storage;
    b->length = size_bytes + 1;
    b->trigger = trigger_level ? trigger_level : 1;
    b->receiver.init();
    b->sender.init();
    return static_cast<StreamBufferHandle_t>(SideTable<StreamBuffer, kStreamMagic>::block_of(b));
}

// Deleting while a task waits on either side fails the assertion; the block's magic is then
// cleared.
void vStreamBufferDelete(StreamBufferHandle_t handle) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    VK_ASSERT(b->receiver.empty() && b->sender.empty());
    g_stream_buffers.destroy(b);
}

size_t xStreamBufferSend(StreamBufferHandle_t handle, const void* data, size_t length,
                         TickType_t ticks) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    VK_ASSERT(!in_isr());
    VK_ASSERT(data != nullptr || length == 0);
    Deadline deadline(ticks);
    // Blocks only while nothing fits; once any space is free it writes what fits and returns that
    // count, possibly less than length. A zero length never blocks.
    while (length > 0 && b->space() == 0 && !deadline.expired()) {
        VK_ASSERT(b->sender.empty());  // one sender at a time
        deadline.block(lk, &b->sender);
    }
    size_t written = b->write(static_cast<const uint8_t*>(data), length);
    after_write(b, written);
    preempt_check(lk);
    return written;
}

// Never blocks: writes what fits now; the woken flag is only ever set to pdTRUE, never cleared.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t handle, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    VK_ASSERT(data != nullptr || length == 0);
    size_t written = b->write(static_cast<const uint8_t*>(data), length);
    if (after_write(b, written) && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return written;
}

size_t xStreamBufferReceive(StreamBufferHandle_t handle, void* data, size_t length,
                            TickType_t ticks) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    VK_ASSERT(!in_isr());
    VK_ASSERT(data != nullptr || length == 0);
    Deadline deadline(ticks);
    // Waits only while the ring is empty, not for the trigger level: once any byte is stored it
    // returns up to length bytes.
    while (length > 0 && b->stored() == 0 && !deadline.expired()) {
        VK_ASSERT(b->receiver.empty());  // one receiver at a time
        deadline.block(lk, &b->receiver);
    }
    size_t read = b->read(static_cast<uint8_t*>(data), length);
    after_read(b, read);
    preempt_check(lk);
    return read;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t handle, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    VK_ASSERT(data != nullptr || length == 0);
    size_t read = b->read(static_cast<uint8_t*>(data), length);
    if (after_read(b, read) && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t handle) {
    Lock lk;
    return checked(handle)->stored();
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t handle) {
    Lock lk;
    return checked(handle)->space();
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t handle) {
    Lock lk;
    return checked(handle)->stored() == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t handle) {
    Lock lk;
    return checked(handle)->space() == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t handle, size_t trigger_level) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    // length - 1 is the capacity given at creation; a larger level is refused and the old one
    // kept.
    if (trigger_level > b->length - 1) return pdFALSE;
    b->trigger = trigger_level ? trigger_level : 1;
    return pdTRUE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t handle) {
    Lock lk;
    StreamBuffer* b = checked(handle);
    // Refused while a task waits on either side; otherwise the stored bytes are dropped by moving
    // both ends to 0.
    if (!b->receiver.empty() || !b->sender.empty()) return pdFAIL;
    b->head = b->tail = 0;
    return pdPASS;
}

}  // extern "C"
