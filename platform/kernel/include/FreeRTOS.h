// The kernel's base header: types, constants and the port's macros.
//
// The host kernel provides the subset of the FreeRTOS kernel API that the core runtime uses, with
// the same names and documented semantics, on POSIX threads run as a virtual uniprocessor (one
// firmware context at a time). Types have the device's 32-bit widths.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;
#define configSTACK_DEPTH_TYPE uint32_t
#define configRUN_TIME_COUNTER_TYPE uint32_t

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)

#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define pdMS_TO_TICKS(ms) ((TickType_t)(((TickType_t)(ms) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))
#define portSTACK_GROWTH (-1)
#define portBYTE_ALIGNMENT 8

// Kernel assertion: a broken kernel invariant ends in the system's crash routine, which the
// application provides as vAssertCalled (the kernel's own fallback prints and aborts).
void vesk_port_assert_failed(const char* file, int line);
void vAssertCalled(const char* file, int line);
#define configASSERT(x)                                    \
    do {                                                   \
        if (!(x)) vesk_port_assert_failed(__FILE__, __LINE__); \
    } while (0)

// Critical sections and interrupt masking (the Cortex-M port's forms).
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulSetInterruptMask(void);
void vClearInterruptMask(uint32_t mask);
BaseType_t xPortIsInsideInterrupt(void);
void vPortYield(void);
void vPortYieldFromISR(BaseType_t switch_required);

#define portYIELD() vPortYield()
#define portYIELD_FROM_ISR(x) vPortYieldFromISR((BaseType_t)(x))
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR((BaseType_t)(x))
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vClearInterruptMask(x)
#define portDISABLE_INTERRUPTS() ((void)ulSetInterruptMask())
#define portENABLE_INTERRUPTS() vClearInterruptMask(0)

// The tick interrupt's kernel part; the tick handler of the hardware layer calls it.
void xPortSysTickHandler(void);

// Tickless idle: the idle task calls this with the expected idle time in ticks. The hardware
// layer provides it; the kernel's weak default waits for the next interrupt.
void vPortSuppressTicksAndSleep(TickType_t expected_idle_time);

// Opaque static control blocks: caller memory in which the kernel builds its objects. Their sizes
// cover the host kernel's control blocks (checked where those are defined).
typedef struct xSTATIC_TCB {
    alignas(8) uint8_t opaque[768];
} StaticTask_t;
typedef struct xSTATIC_QUEUE {
    alignas(8) uint8_t opaque[192];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct xSTATIC_EVENT_GROUP {
    alignas(8) uint8_t opaque[96];
} StaticEventGroup_t;
typedef struct xSTATIC_STREAM_BUFFER {
    alignas(8) uint8_t opaque[192];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;
typedef struct xSTATIC_TIMER {
    alignas(8) uint8_t opaque[128];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
