/*
 * Resets the whole system or only the co-processor, and keeps the insomnia counter that the idle
 * hook reads through vesk_hal_power_sleep_available. Enter and exit must come in pairs: only the
 * count is kept, not who holds it.
 */
#include "vesk_hal_power.h"

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>

#include "vesk_hal_cortex.h"
#include "vesk_hal_resources.h"

namespace {
VeskHalPower g_power = {0};
constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootStrapHoldMs = 150;
}  // namespace

void vesk_hal_power_reset(void) {
    vesk_hal_cortex_system_reset();
}

void vesk_hal_power_reset_917(bool to_dfu) {
    // Both pins are set high in the output register before they become push-pull outputs, so
    // neither drives low at the moment it is switched over.
    vesk_hal_gpio_write(&gpio_917_swo, true);
    vesk_hal_gpio_write(&gpio_917_rst, true);
    vesk_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    vesk_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if (to_dfu) vesk_hal_gpio_write(&gpio_917_swo, false);
    vesk_hal_gpio_write(&gpio_917_rst, false);
    vesk_delay_ms(kResetPulseMs);
    vesk_hal_gpio_write(&gpio_917_rst, true);
    // The co-processor samples the strap as it leaves reset and enters its ROM bootloader.
    if (to_dfu) vesk_delay_ms(kBootStrapHoldMs);
    vesk_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

void vesk_hal_power_insomnia_enter(void) {
    // The increment is a read-modify-write of a byte that other threads also change, so it runs
    // inside the critical section.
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
