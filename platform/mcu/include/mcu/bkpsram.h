// Port of the backup SRAM: 2 KiB kept while the backup domain has power, across resets.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uintptr_t kMcuBkpsramAddress = 0x40036400u;
constexpr size_t kMcuBkpsramSize = 2048;

// The first byte of the backup SRAM (32-bit aligned).
void* mcu_bkpsram_base(void);
