// Port of the flash interface: access latency and prefetch. The programming registers come with
// the flash driver.
#pragma once

#include <stdint.h>

// ACR.LATENCY: wait states of a flash read; reading back reports the latency in effect.
void mcu_flash_set_latency(uint32_t wait_states);
uint32_t mcu_flash_get_latency(void);
// ACR.PRFTEN.
void mcu_flash_set_prefetch(bool enabled);
bool mcu_flash_get_prefetch(void);
