// Pin resources: the GPIO port clocks and the EXTI interrupt lines. So far its steps in the
// start-up orders of the hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the
// module is built.
#pragma once

void vesk_hal_resources_init_early(void);
void vesk_hal_resources_deinit_early(void);
