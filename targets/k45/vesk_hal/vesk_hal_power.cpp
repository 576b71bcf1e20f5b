#include "vesk_hal_power.h"

#include <vesk/core/check.h>
#include <vesk/core/critical.h>

#include "vesk_hal_cortex.h"

namespace {
VeskHalPower g_power = {0};
}  // namespace

void vesk_hal_power_reset(void) {
    vesk_hal_cortex_system_reset();
}

void vesk_hal_power_insomnia_enter(void) {
    VeskCriticalSection critical;
    vesk_check(g_power.insomnia != UINT8_MAX);
    g_power.insomnia = static_cast<uint8_t>(g_power.insomnia + 1);
}

void vesk_hal_power_insomnia_exit(void) {
    VeskCriticalSection critical;
    vesk_check(g_power.insomnia != 0);
    g_power.insomnia = static_cast<uint8_t>(g_power.insomnia - 1);
}

bool vesk_hal_power_sleep_available(void) {
    return g_power.insomnia == 0;
}
