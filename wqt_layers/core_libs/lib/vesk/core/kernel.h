// Kernel state and time: calling context, ticks and delays.
#pragma once

#include <stdint.h>

#include <FreeRTOS.h>
#include <task.h>

// A thread: the kernel task handle.
typedef struct tskTaskControlBlock* VeskThreadId;

// True in any exception or interrupt handler; otherwise true only when the scheduler has started
// and interrupts are masked (PRIMASK). Before the scheduler starts masking does not count.
bool vesk_kernel_is_irq_or_masked(void);

// True when the scheduler runs (not before it starts, not while it is suspended).
bool vesk_kernel_is_running(void);

// Ticks per second: 1000.
uint32_t vesk_kernel_get_tick_frequency(void);

// The tick count; wraps at 2^32, so ticks are compared by unsigned subtraction.
uint32_t vesk_get_tick(void);

// Milliseconds to ticks: the identity (a tick is 1 ms).
uint32_t vesk_ms_to_ticks(uint32_t milliseconds);

// Spins for the given microseconds; allowed anywhere.
void vesk_delay_us(uint32_t microseconds);

// Blocks the calling thread for the given ticks; 0 yields instead. A crash from an interrupt,
// with interrupts masked, or from the kernel's idle task.
void vesk_delay_tick(uint32_t ticks);

// From an interrupt, with interrupts masked or before the scheduler: spins for the time given.
// Otherwise blocks for `milliseconds` + 1 ticks (the current tick is partly over), except that 0
// yields and the two largest values are passed on unchanged.
void vesk_delay_ms(uint32_t milliseconds);

// The guard of a scheduler suspension: no other thread runs while it lives (interrupts still
// do). The heap's mutual exclusion, and that of walks over the kernel's task list. Inline: the
// heap takes it twice per allocation and release.
class VeskSchedulerSuspension {
  public:
    VeskSchedulerSuspension() { vTaskSuspendAll(); }
    ~VeskSchedulerSuspension() { xTaskResumeAll(); }
    VeskSchedulerSuspension(const VeskSchedulerSuspension&) = delete;
    VeskSchedulerSuspension& operator=(const VeskSchedulerSuspension&) = delete;
};
