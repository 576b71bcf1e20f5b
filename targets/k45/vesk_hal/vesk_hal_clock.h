// The system clock tree: the reset clock and the tick at first, then 160 MHz from PLL1 on the
// 16 MHz crystal, with LSE, HSI16 and MSIK running.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VeskHalClockHwSdMmc12 = 0,
    VeskHalClockHwSAI1 = 1,
} VeskHalClockHW;

// Records the 4 MHz reset clock as the core clock and starts the 1 ms tick with its interrupt.
void vesk_hal_clock_init_early(void);
// Switches the system to 160 MHz (HSE, PLL1 M 1 N 10 P 1 R 1; flash 4 wait states; voltage
// range 1), restarts the tick, starts HSI16 and MSIK at 100 kHz; logs "Init OK".
void vesk_hal_clock_init(void);
// Before a jump out of the firmware: the clock tree as a reset leaves it (MSIS at 4 MHz as the
// system clock, PLL1, HSE and HSI16 off, flash 0 wait states, voltage range 4; the LSE runs on),
// and 4 MHz recorded as the core clock.
void vesk_hal_clock_deinit_early(void);
// 160,000,000 for the SD/MMC and SAI1 kernel clocks, after checking that the clock tree is the
// one set up here and the hardware's kernel clock is PLL1 P (anything else crashes); another id
// crashes with "Unknown hardware".
uint32_t vesk_hal_clock_get_freq(VeskHalClockHW hw);
