// What the core runtime reads of the interrupts: the exceptions' names for its crash reports and
// the time spent in handlers for its thread list. A base module, below the core; the interrupt
// module above it (vesk_hal_interrupt.h) attaches the handlers.
#pragma once

#include <stdint.h>

// The name of an exception: the system exceptions ("NMI", "HardFault", "MemMgmt", "BusFault",
// "UsageFault", "SVC", "DebugMon", "PendSV", "SysTick"), and for 16 + n the name of this chip's
// interrupt line n as its handler is named, without "_IRQHandler" ("EXTI0" for line 11); null
// when the number has no name.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number);

// Total time spent in interrupt handlers: 0, interrupt time is not measured.
uint32_t vesk_hal_interrupt_get_time_in_isr_total(void);
