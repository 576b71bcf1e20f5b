// Interrupt names (for crash reports).
#pragma once

#include <stdint.h>

// The name of an exception: the system exceptions, and 16 + n for interrupt line n; null when
// the number has no name.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number);

// Total time spent in interrupt handlers: 0, interrupt time is not measured.
uint32_t vesk_hal_interrupt_get_time_in_isr_total(void);

// Fault exception handlers: each prints the decoded fault status to the log output and crashes.
extern "C" {
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
}
