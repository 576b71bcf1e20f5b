// Event groups: 24 event bits that tasks wait on, any or all of a set, optionally clearing the
// awaited bits when the wait ends. Setting and clearing from an interrupt are deferred to the
// timer task (a pended function call), so the bits change only when that task runs.
#pragma once

#include "FreeRTOS.h"
#include "task.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

// The top eight bits of a 32-bit word are the kernel's own; 24 bits remain for events.
#define eventEVENT_BITS_CONTROL_BYTES 0xFF000000UL

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer);
void vEventGroupDelete(EventGroupHandle_t group);
EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group);
EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits,
                                BaseType_t clear_on_exit, BaseType_t wait_for_all,
                                TickType_t ticks_to_wait);
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits);
#define xEventGroupGetBits(group) xEventGroupClearBits((group), 0)

// The functions the interrupt forms pend to the timer task.
void vEventGroupSetBitsCallback(void* group, uint32_t bits);
void vEventGroupClearBitsCallback(void* group, uint32_t bits);

#ifdef __cplusplus
}
#endif
