// Port of the debug unit (DBGMCU).
#pragma once

// CR.DBG_STOP and CR.DBG_STANDBY together: the debug connection stays alive in stop and standby
// modes.
void mcu_dbgmcu_set_low_power_debug(bool enabled);
bool mcu_dbgmcu_get_low_power_debug(void);
