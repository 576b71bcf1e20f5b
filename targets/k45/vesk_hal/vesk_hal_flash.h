// The flash interface and its option bytes. So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

void vesk_hal_flash_init(void);
