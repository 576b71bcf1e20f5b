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

// ECC detection (ECCDR): ECCD is set when a read met a double error that the ECC cannot correct,
// which raises the non-maskable interrupt; the address of the failed read (from ADDR_ECC and the
// bank, system-flash and OTP flags); writing ECCD clears it.
bool mcu_flash_ecc_double_error(void);
uint32_t mcu_flash_ecc_error_address(void);
void mcu_flash_clear_ecc_double_error(void);
