// Start-up and shut-down of the hardware layer: the modules' steps in their fixed orders.
#pragma once

// Run by main before the scheduler starts (no kernel object may be used): cortex, clock, bus,
// dma, resources, os, spi_config, i2c, rtc, nvm (each its init_early), then version.
void vesk_hal_init_early(void);
// Run by the thread "Init": mpu, clock, nvm, sdmmc (without kernel waiting), random,
// serial_control, rtc, interrupt, flash, spi_config, i2c, usb, sai.
void vesk_hal_init(void);
// Run just before control leaves the firmware (the jump to the system bootloader): rtc, i2c,
// resources, dma, bus, clock (each its deinit_early). It first enters the core critical section
// and never leaves it: from here on no other thread or interrupt handler runs, so nothing they
// hold changes under the steps. The steps must therefore neither block nor free kernel objects
// another thread may hold (a bus mutex stays as it is: the firmware does not run again).
void vesk_hal_deinit_early(void);
