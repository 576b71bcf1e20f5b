// Software timers run by the timer task "TimersSrv", and function calls pended to it.
//
// Every operation is a command queued to the timer task (a bounded queue); the task carries the
// commands out in order, so a pended call proves that every command queued before it has been
// processed. A start measures the period from the moment the command was issued. A periodic
// timer keeps its phase: when the timer task was held off past several periods it calls the
// callback once for each period missed and then carries on at the original rhythm.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t timer);
typedef void (*PendedFunction_t)(void* parameter1, uint32_t parameter2);

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, BaseType_t auto_reload,
                                 void* timer_id, TimerCallbackFunction_t callback,
                                 StaticTimer_t* buffer);

#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)

BaseType_t xTimerGenericCommandFromTask(TimerHandle_t timer, BaseType_t command, TickType_t value,
                                        BaseType_t* higher_priority_task_woken,
                                        TickType_t ticks_to_wait);
BaseType_t xTimerGenericCommandFromISR(TimerHandle_t timer, BaseType_t command, TickType_t value,
                                       BaseType_t* higher_priority_task_woken,
                                       TickType_t ticks_to_wait);

#define xTimerStart(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_START, 0, NULL, (w))
#define xTimerReset(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_RESET, 0, NULL, (w))
#define xTimerStop(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_STOP, 0, NULL, (w))
#define xTimerChangePeriod(t, p, w) \
    xTimerGenericCommandFromTask((t), tmrCOMMAND_CHANGE_PERIOD, (p), NULL, (w))
#define xTimerDelete(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_DELETE, 0, NULL, (w))
#define xTimerStartFromISR(t, woken) \
    xTimerGenericCommandFromISR((t), tmrCOMMAND_START, 0, (woken), 0)
#define xTimerResetFromISR(t, woken) \
    xTimerGenericCommandFromISR((t), tmrCOMMAND_RESET, 0, (woken), 0)
#define xTimerStopFromISR(t, woken) xTimerGenericCommandFromISR((t), tmrCOMMAND_STOP, 0, (woken), 0)
#define xTimerChangePeriodFromISR(t, p, woken) \
    xTimerGenericCommandFromISR((t), tmrCOMMAND_CHANGE_PERIOD, (p), (woken), 0)

void* pvTimerGetTimerID(TimerHandle_t timer);
void vTimerSetTimerID(TimerHandle_t timer, void* timer_id);
BaseType_t xTimerIsTimerActive(TimerHandle_t timer);
TickType_t xTimerGetPeriod(TimerHandle_t timer);
TickType_t xTimerGetExpiryTime(TimerHandle_t timer);
const char* pcTimerGetName(TimerHandle_t timer);
void vTimerSetReloadMode(TimerHandle_t timer, BaseType_t auto_reload);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks_to_wait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1,
                                         uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken);

#ifdef __cplusplus
}
#endif
