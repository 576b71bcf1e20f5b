// I2C bus 1 (charger and light sensor). So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

void vesk_hal_i2c_init_early(void);
void vesk_hal_i2c_init(void);
void vesk_hal_i2c_deinit_early(void);
