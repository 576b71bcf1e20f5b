#include "vesk_hal_power.h"

#include "vesk_hal_cortex.h"

void vesk_hal_power_reset(void) {
    vesk_hal_cortex_system_reset();
}
