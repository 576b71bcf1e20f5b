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
#define pdMS_TO_TICKS(ms) \
    ((TickType_t)(((TickType_t)(ms) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))
#define portSTACK_GROWTH (-1)
#define portBYTE_ALIGNMENT 8

// Kernel assertion: a broken kernel invariant ends in the system's crash routine, which the
// application provides as vAssertCalled (the kernel's own fallback prints and aborts).
void vesk_port_assert_failed(const char* file, int line);
void vAssertCalled(const char* file, int line);
#define configASSERT(x)                                        \
    do {                                                       \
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

// Static control blocks: caller memory in which the kernel builds its objects. They have the sizes
// of the kernel's structures on the device (a 32-bit Cortex-M33, with the options of
// kernel_config.h), so that every object embedding one has the device's size and heap figures.
// The host kernel keeps its own state (threads, condition variables, host stacks) in tables of its
// own and stores only a handle to it in the block.
//
// Building blocks, 4 bytes each for a tick, a pointer and a base type:
//   list item: item value, next, previous, owner, container             5 words = 20 bytes
//   list: item count, index, end marker (a mini item: value, next, prev) 5 words = 20 bytes
//
// StaticTask_t, 148 bytes: top of stack 4, state and event list items 40, priority 4, stack 4,
// name configMAX_TASK_NAME_LEN = 48, end of stack 4 (configRECORD_STACK_HIGH_ADDRESS), task and
// trace numbers 8 (configUSE_TRACE_FACILITY), base priority and mutexes held 8
// (configUSE_MUTEXES), thread-local slots 2 x 4 = 8, run-time counter 4, notification values 3 x 4
// = 12 and states 3 x 1 = 3 (configTASK_NOTIFICATION_ARRAY_ENTRIES), statically-allocated flag 1
// (static and dynamic allocation both possible): 148, a multiple of 4.
//
// StaticQueue_t (and StaticSemaphore_t), 80 bytes: head, write position and read position (or
// mutex holder and recursion count) 12, the union of the storage end and the semaphore data 4,
// the lists of waiting senders and receivers 40, messages waiting, length and item size 12, the
// receive and send locks 2, statically-allocated flag 1, padding 1, queue number 4 and queue type
// 1 (configUSE_TRACE_FACILITY): 77, padded to 80.
//
// StaticEventGroup_t, 32 bytes: event bits 4, list of waiting tasks 20, event group number 4
// (configUSE_TRACE_FACILITY), statically-allocated flag 1: 29, padded to 32.
//
// StaticStreamBuffer_t (and StaticMessageBuffer_t), 40 bytes: tail, head, length and trigger
// level 16, the waiting receiver and sender and the storage 12, flags 1 and padding 3, stream
// buffer number 4 (configUSE_TRACE_FACILITY), the notification index used 4: 40.
//
// StaticTimer_t, 44 bytes: name 4, list item 20, period 4, identifier 4, callback 4, timer
// number 4 (configUSE_TRACE_FACILITY), status 1: 41, padded to 44.
typedef struct xSTATIC_TCB {
    uint32_t opaque[37];
} StaticTask_t;
typedef struct xSTATIC_QUEUE {
    uint32_t opaque[20];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct xSTATIC_EVENT_GROUP {
    uint32_t opaque[8];
} StaticEventGroup_t;
typedef struct xSTATIC_STREAM_BUFFER {
    uint32_t opaque[10];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;
typedef struct xSTATIC_TIMER {
    uint32_t opaque[11];
} StaticTimer_t;

#ifdef __cplusplus
// The same sums from the options, so that a changed option that changes a structure stops here.
namespace vesk_kernel_layout {
constexpr unsigned kWord = 4, kListItem = 5 * kWord, kList = 5 * kWord;
constexpr unsigned kStaticFlag =
    configSUPPORT_STATIC_ALLOCATION && configSUPPORT_DYNAMIC_ALLOCATION;
constexpr unsigned words(unsigned bytes) {
    return (bytes + kWord - 1) / kWord * kWord;
}
constexpr unsigned kTask =
    words(kWord + 2 * kListItem + kWord + kWord + configMAX_TASK_NAME_LEN +
          kWord * configRECORD_STACK_HIGH_ADDRESS + 2 * kWord * configUSE_TRACE_FACILITY +
          2 * kWord * configUSE_MUTEXES + kWord * configNUM_THREAD_LOCAL_STORAGE_POINTERS +
          kWord * configGENERATE_RUN_TIME_STATS +
          (kWord + 1) * configTASK_NOTIFICATION_ARRAY_ENTRIES + kStaticFlag);
constexpr unsigned kQueue =
    words(words(3 * kWord + kWord + 2 * kList + 3 * kWord + 2 + kStaticFlag) +
          (kWord + 1) * configUSE_TRACE_FACILITY);
constexpr unsigned kEventGroup =
    words(kWord + kList + kWord * configUSE_TRACE_FACILITY + kStaticFlag);
constexpr unsigned kStreamBuffer =
    words(4 * kWord + 3 * kWord + 1) + kWord * configUSE_TRACE_FACILITY + kWord;
constexpr unsigned kTimer =
    words(kWord + kListItem + 3 * kWord + kWord * configUSE_TRACE_FACILITY + 1);
}  // namespace vesk_kernel_layout

static_assert(sizeof(StaticTask_t) == 148 && sizeof(StaticTask_t) == vesk_kernel_layout::kTask);
static_assert(sizeof(StaticQueue_t) == 80 && sizeof(StaticQueue_t) == vesk_kernel_layout::kQueue);
static_assert(sizeof(StaticEventGroup_t) == 32 &&
              sizeof(StaticEventGroup_t) == vesk_kernel_layout::kEventGroup);
static_assert(sizeof(StaticStreamBuffer_t) == 40 &&
              sizeof(StaticStreamBuffer_t) == vesk_kernel_layout::kStreamBuffer);
static_assert(sizeof(StaticTimer_t) == 44 && sizeof(StaticTimer_t) == vesk_kernel_layout::kTimer);
#endif

#ifdef __cplusplus
}
#endif
