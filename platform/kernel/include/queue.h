// Queues of fixed-size items (and the semaphores and mutexes built on them, see semphr.h).
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Callers never see inside a queue: every queue, semaphore and mutex is reached only through this
// handle, and semphr.h's SemaphoreHandle_t is this same type.
struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

// The position argument of the generic send functions. queueOVERWRITE is reached only through the
// two overwrite macros.
#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
#define queueOVERWRITE ((BaseType_t)2)

// The type is passed last to xQueueGenericCreateStatic or first to xQueueCreateMutexStatic. For
// example, semphr.h builds a binary semaphore as a queue of length 1, item size 0, NULL storage
// and type 3.
#define queueQUEUE_TYPE_BASE ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4U)

// `storage` holds the items, length times item_size bytes. A semaphore's items have size 0, so it
// passes NULL.
QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* buffer, uint8_t type);
#define xQueueCreateStatic(length, item_size, storage, buffer) \
    xQueueGenericCreateStatic((length), (item_size), (storage), (buffer), queueQUEUE_TYPE_BASE)

// The task-side send behind every task send macro and behind xSemaphoreGive, which passes a NULL
// item, a zero wait and queueSEND_TO_BACK.
BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait,
                             BaseType_t position);
BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item,
                                    BaseType_t* higher_priority_task_woken, BaseType_t position);
BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
// Unlike xQueueReceive, the peeked item stays in the queue.
BaseType_t xQueuePeek(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer,
                                BaseType_t* higher_priority_task_woken);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
// xQueueReset passes pdFALSE for new_queue.
BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t new_queue);
void vQueueDelete(QueueHandle_t queue);

#define xQueueSend(q, item, ticks) xQueueGenericSend((q), (item), (ticks), queueSEND_TO_BACK)
#define xQueueSendToBack(q, item, ticks) xQueueGenericSend((q), (item), (ticks), queueSEND_TO_BACK)
#define xQueueSendToFront(q, item, ticks) \
    xQueueGenericSend((q), (item), (ticks), queueSEND_TO_FRONT)
// The wait is fixed at zero, so an overwrite from a task never blocks.
#define xQueueOverwrite(q, item) xQueueGenericSend((q), (item), 0, queueOVERWRITE)
#define xQueueSendFromISR(q, item, woken) \
    xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_BACK)
#define xQueueSendToBackFromISR(q, item, woken) \
    xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_BACK)
#define xQueueSendToFrontFromISR(q, item, woken) \
    xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_FRONT)
#define xQueueOverwriteFromISR(q, item, woken) \
    xQueueGenericSendFromISR((q), (item), (woken), queueOVERWRITE)
#define xQueueReset(q) xQueueGenericReset((q), pdFALSE)

// Semaphore and mutex support (used through semphr.h).
QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* buffer);
QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* buffer);
// The take path behind xSemaphoreTake. The matching give does not come here; it goes through
// xQueueGenericSend.
BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait);
BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken);
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t mutex);
// Reports the task that holds a mutex. A give from any other task fails.
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t semaphore);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t semaphore);

#ifdef __cplusplus
}
#endif
