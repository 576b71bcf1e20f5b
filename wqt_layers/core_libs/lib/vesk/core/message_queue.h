// Message queues of fixed-size messages: the request channel of every service, subscribable to
// an event loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "event_loop_link.h"
#include "status.h"

typedef struct VeskMessageQueue VeskMessageQueue;

// Not from an interrupt or with interrupts masked; neither number may be 0.
VeskMessageQueue* vesk_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void vesk_message_queue_free(VeskMessageQueue* queue);
// Copies msg_size bytes to the back / from the front. A null message is VeskStatusErrorParameter;
// in an interrupt a non-zero timeout is VeskStatusErrorParameter and a full (empty) queue
// VeskStatusErrorResource.
VeskStatus vesk_message_queue_put(VeskMessageQueue* queue, const void* message, uint32_t timeout);
VeskStatus vesk_message_queue_get(VeskMessageQueue* queue, void* message, uint32_t timeout);
uint32_t vesk_message_queue_get_count(VeskMessageQueue* queue);
uint32_t vesk_message_queue_get_space(VeskMessageQueue* queue);
uint32_t vesk_message_queue_get_message_size(VeskMessageQueue* queue);
// Empties the queue; VeskStatusErrorISR in an interrupt.
VeskStatus vesk_message_queue_reset(VeskMessageQueue* queue);

// Takes every message still queued, without waiting, and hands each to `callback`. A service
// whose loop has stopped uses it to fail the requests left in its queue (through their API
// locks), so that no caller waits for ever. Returns how many messages were taken.
typedef void (*VeskMessageQueueDrainCallback)(void* message, void* context);
size_t vesk_message_queue_drain(VeskMessageQueue* queue, VeskMessageQueueDrainCallback callback,
                                void* context);

extern const VeskEventLoopContract vesk_message_queue_event_loop_contract;
