/*
 * Turns the debug unit's low-power debug setting on or off.
 */
#include "vesk_hal_debug.h"

#include <mcu/dbgmcu.h>

void vesk_hal_debug_enable(void) {
    mcu_dbgmcu_set_low_power_debug(true);
}
void vesk_hal_debug_disable(void) {
    mcu_dbgmcu_set_low_power_debug(false);
}
