// Start-up of the hardware layer: the steps before the scheduler (run by main) and in the thread
// "Init". Each calls the modules' steps in a fixed order; modules that do not exist yet are
// left out of it.
#pragma once

// Before the scheduler starts (no kernel object may be used): the backup-SRAM record.
void vesk_hal_init_early(void);
// In the thread "Init": the backup-SRAM record, then serial control (the thread
// "SerialControlDriver").
void vesk_hal_init(void);
