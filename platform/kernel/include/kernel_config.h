// Kernel configuration: the one place where the scheduler's figures are set.
//
// The same values serve the device build and the host kernel, so that the core runtime sees one
// kernel whichever way it is built.
#pragma once

// Tick: 1 kHz, so a tick is a millisecond and ms-to-tick conversion is the identity.
#define configTICK_RATE_HZ 1000u
#define configCPU_CLOCK_HZ 160000000u

// Fixed priorities 0..31; 31 is the largest a task may have.
#define configMAX_PRIORITIES 32u

// Task names are kept whole: thread names of the tables run up to 19 characters.
#define configMAX_TASK_NAME_LEN 48u

// Notification words per task: 0 for the kernel (stream buffers), 1 for thread flags,
// 2 for the event loop.
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3u

// Thread-local slots per task: 0 for users, 1 for the task's thread object.
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2u

// Idle task: priority 0; its stack and control block come from vApplicationGetIdleTaskMemory.
#define configMINIMAL_STACK_SIZE 128u
#define configIDLE_TASK_NAME "IDLE"
// The idle task hands the processor to the tickless-idle hook once the expected idle time is at
// least this many ticks.
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 2u

// Timer task "TimersSrv": below every other thread of the system (which start at "Init", 4),
// above the idle task. Its stack (1024 bytes) comes from vApplicationGetTimerTaskMemory.
#define configTIMER_TASK_PRIORITY 3u
#define configTIMER_TASK_STACK_DEPTH 256u
#define configTIMER_TASK_NAME "TimersSrv"
// Commands (start, stop, change period, delete, pended calls) waiting for the timer task.
#define configTIMER_QUEUE_LENGTH 16u

// Interrupt priorities: interrupts at or below this level (numerically at or above) are held off
// by critical sections; every simulated interrupt is kernel-aware.
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x50u
#define configKERNEL_INTERRUPT_PRIORITY 0xF0u

// Exception number of the tick interrupt (SysTick).
#define configTICK_EXCEPTION_NUMBER 15u

// Options that shape the kernel's structures (the control-block sizes in FreeRTOS.h follow from
// them, for a 32-bit core: 4-byte ticks, pointers and base types).
#define configSUPPORT_STATIC_ALLOCATION 1
// The kernel may also allocate from the system heap, so every object records which it was.
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configUSE_TIMERS 1
// Task and object numbers for the thread list; run-time counters (32-bit) per task; the top of
// each stack recorded, for the stack figures of the thread list.
#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1
#define configRECORD_STACK_HIGH_ADDRESS 1
// Left out: task tags, the C library's per-task state, per-task errno, queue sets, per-buffer
// completion callbacks of stream buffers, aborting a task's delay, the memory protection unit,
// list integrity check bytes. Lists end in a mini item.
#define configUSE_APPLICATION_TASK_TAG 0
#define configUSE_NEWLIB_REENTRANT 0
#define configUSE_POSIX_ERRNO 0
#define configUSE_QUEUE_SETS 0
#define configUSE_SB_COMPLETED_CALLBACK 0
#define INCLUDE_xTaskAbortDelay 0
#define configUSE_LIST_DATA_INTEGRITY_CHECK_BYTES 0
#define configUSE_MINI_LIST_ITEM 1
