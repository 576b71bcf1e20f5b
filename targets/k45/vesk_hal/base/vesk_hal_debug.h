// Debug unit switches.
#pragma once

// Keep the debug connection alive in stop and standby modes (so a debugger can attach to a
// halted chip), or let those modes switch it off.
void vesk_hal_debug_enable(void);
void vesk_hal_debug_disable(void);
