// Port of the power controller (PWR): voltage scaling, the independent I/O supply, the USB-C
// dead-battery pull-downs.
#pragma once

#include <stdint.h>

// VOSR.VOS: voltage scaling range 1 (the fastest) to 4; VOSR.VOSRDY: the regulator has reached it.
void mcu_pwr_set_voltage_range(uint32_t range);
uint32_t mcu_pwr_get_voltage_range(void);
bool mcu_pwr_voltage_ready(void);
// SVMCR.IO2SV: the independent I/O supply VDDIO2 is valid.
void mcu_pwr_set_vddio2_valid(bool valid);
bool mcu_pwr_get_vddio2_valid(void);
// UCPDR.UCPD_DBDIS: the dead-battery pull-downs of the USB-C lines are disabled.
void mcu_pwr_set_ucpd_dead_battery_disabled(bool disabled);
bool mcu_pwr_get_ucpd_dead_battery_disabled(void);

// PUCRx / PDCRx: the pull-up and pull-down applied to a pin in standby and shutdown modes, per
// port (0 for GPIOA to 9 for GPIOJ) and pin (0-15).
void mcu_pwr_set_standby_pull_up(uint32_t port_index, uint32_t pin, bool enabled);
void mcu_pwr_set_standby_pull_down(uint32_t port_index, uint32_t pin, bool enabled);
bool mcu_pwr_get_standby_pull_up(uint32_t port_index, uint32_t pin);
bool mcu_pwr_get_standby_pull_down(uint32_t port_index, uint32_t pin);
