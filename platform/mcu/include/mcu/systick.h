// Port of the core's system tick timer (SysTick), counting the processor clock.
#pragma once

#include <stdint.h>

// Reload value `reload` (the period is reload + 1 processor cycles), counter cleared, counting,
// with its interrupt when `interrupt`.
void mcu_systick_start(uint32_t reload, bool interrupt);
// Counting and its interrupt stopped.
void mcu_systick_stop(void);
bool mcu_systick_is_running(void);
uint32_t mcu_systick_get_reload(void);
