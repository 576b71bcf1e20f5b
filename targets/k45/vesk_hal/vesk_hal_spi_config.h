// SPI bus 1 and the back display's SPI handle. So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

void vesk_hal_spi_config_init_early(void);
void vesk_hal_spi_config_init(void);
