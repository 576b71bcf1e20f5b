// The USB high-speed controller and its PHY. So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

void vesk_hal_usb_init(void);
