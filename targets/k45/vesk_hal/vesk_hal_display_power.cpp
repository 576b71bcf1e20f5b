#include "vesk_hal_display_power.h"

#include <vesk/core/critical.h>

#include "vesk_hal_resources.h"

namespace {
constexpr const GpioPin* kPin = &gpio_front_display_power_en;
}  // namespace

void vesk_hal_display_power_pin_init(void) {
    vesk_hal_gpio_init(kPin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    // Only the port's mode registers change: a mode change through the GPIO module would close
    // the EXTI line and clear its triggers. The latch is set first so the line stays released.
    VeskCriticalSection critical;
    const uint32_t number = vesk_hal_gpio_get_pin_num(kPin);
    vesk_hal_gpio_write(kPin, true);
    mcu_gpio_set_open_drain(kPin->port, number, true);
    mcu_gpio_set_mode(kPin->port, number, McuGpioModeOutput);
    // The line's own rise as it was set up is no news: its pending state is cleared (the line's
    // interrupt is closed until a callback is attached).
    vesk_hal_gpio_disable_int_callback(kPin);
}

void vesk_hal_display_power_enable(void) {
    vesk_hal_gpio_write(kPin, true);
}

void vesk_hal_display_power_disable(void) {
    vesk_hal_gpio_write(kPin, false);
}

bool vesk_hal_display_power_pin_read(void) {
    return vesk_hal_gpio_read(kPin);
}

void vesk_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    vesk_hal_gpio_add_int_callback(kPin, callback, context);
}

void vesk_hal_display_power_pin_interrupt_enable(void) {
    vesk_hal_gpio_enable_int_callback(kPin);
}

void vesk_hal_display_power_pin_interrupt_disable(void) {
    vesk_hal_gpio_disable_int_callback(kPin);
}
