// The system initialisation the reset handler runs before the data is set up.
#pragma once

// Full access to the floating-point coprocessors; the clock tree back to its reset form (MSI
// the only clock: the three configuration registers cleared, HSE with its security system and
// PLL1 to PLL3 off, PLL1's configuration cleared, HSE bypass off, no clock interrupts); the
// vector table at the start of flash.
extern "C" void SystemInit(void);
