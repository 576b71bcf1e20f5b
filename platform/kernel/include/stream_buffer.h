// Stream buffers: a byte stream from one sender to one receiver.
//
// A receiver that finds the buffer empty blocks until at least the trigger level of bytes is
// stored (or its time-out ends), then takes what is there up to what it asked for; a receive
// that finds bytes returns at once. A sender with a time-out waits only while the buffer is
// completely full: as soon as any room exists it writes what fits and returns, so a large
// write never stalls for room for all of it (callers that need everything loop).
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

// `storage` holds size + 1 bytes.
StreamBufferHandle_t xStreamBufferCreateStatic(size_t size_bytes, size_t trigger_level,
                                               uint8_t* storage, StaticStreamBuffer_t* buffer);
void vStreamBufferDelete(StreamBufferHandle_t buffer);
size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length,
                         TickType_t ticks_to_wait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length,
                            TickType_t ticks_to_wait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t buffer, size_t trigger_level);
// Empties the buffer; refused (pdFAIL) while a task is blocked on it.
BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer);

#ifdef __cplusplus
}
#endif
