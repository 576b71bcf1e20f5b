// The SAI audio output. So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

bool vesk_hal_sai_init(void);
