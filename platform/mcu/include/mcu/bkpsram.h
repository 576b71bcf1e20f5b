// Port of the backup SRAM: 2 KiB kept while the backup domain has power, across resets.
//
// It answers only while its bus clock runs (RCC AHB1ENR BKPSRAMEN): reads give 0 otherwise. A
// write also needs the backup domain open for writes (PWR DBPR DBP, mcu/pwr.h); otherwise it is
// dropped. Offsets are from the start of the region; word accesses are 32-bit aligned. Both the
// device and the host are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uintptr_t kMcuBkpsramAddress = 0x40036400u;
constexpr size_t kMcuBkpsramSize = 2048;

uint8_t mcu_bkpsram_read8(size_t offset);
uint32_t mcu_bkpsram_read32(size_t offset);
void mcu_bkpsram_write8(size_t offset, uint8_t value);
void mcu_bkpsram_write32(size_t offset, uint32_t value);
