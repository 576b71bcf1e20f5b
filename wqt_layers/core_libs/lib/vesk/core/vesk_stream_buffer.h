// Stream buffers: a byte stream from one sender to one receiver, with a trigger level,
// subscribable to an event loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "event_loop_link.h"
#include "status.h"

typedef struct VeskStreamBuffer VeskStreamBuffer;

// A receiver blocked on the buffer wakes when `trigger_level` bytes are stored. Size 0 crashes.
VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level);
void vesk_stream_buffer_free(VeskStreamBuffer* buffer);
// Bytes sent or received. A send with a time-out writes as soon as any room exists (what fits);
// a receive returns at once when bytes are there. The time-out is ignored in an interrupt.
size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length,
                               uint32_t timeout);
size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length,
                                  uint32_t timeout);
size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer);
size_t vesk_stream_buffer_spaces_available(VeskStreamBuffer* buffer);
// VeskStatusOk, or VeskStatusError while a task is blocked on the buffer.
VeskStatus vesk_stream_buffer_reset(VeskStreamBuffer* buffer);

extern const VeskEventLoopContract vesk_stream_buffer_event_loop_contract;
