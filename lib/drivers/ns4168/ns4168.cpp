#include "ns4168.h"

#include <stdlib.h>

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>

#include "vesk_hal_cortex.h"

namespace {

constexpr uint32_t kStartLowUs = 120;
constexpr uint32_t kPulseHighUs = 5;
constexpr uint32_t kPulseLowUs = 5;
constexpr uint32_t kSettleMs = 10;

bool is_filter(Ns4168Hpf hpf) {
    return hpf == Ns4168Hpf_28Hz || (hpf >= Ns4168Hpf_40Hz && hpf <= Ns4168Hpf_20Hz);
}

}  // namespace

NS4168* ns4168_alloc(const GpioPin* pin) {
    vesk_check(pin != nullptr);
    auto* ns4168 = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    vesk_check(ns4168 != nullptr);
    ns4168->gpio_pin = *pin;
    return ns4168;
}

void ns4168_init(NS4168* ns4168) {
    vesk_check(ns4168 != nullptr);
    vesk_hal_gpio_write(&ns4168->gpio_pin, false);
    vesk_hal_gpio_init_simple(&ns4168->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* ns4168, Ns4168Hpf hpf) {
    vesk_check(ns4168 != nullptr);
    vesk_check(is_filter(hpf));
    const GpioPin* pin = &ns4168->gpio_pin;
    {
        // About 200 µs at most: an interrupt here could stretch a 5 µs low into a reset or a
        // switch-off and select another filter.
        VeskCriticalSection critical;
        vesk_hal_gpio_write(pin, false);
        vesk_hal_cortex_delay_us(kStartLowUs);
        vesk_hal_gpio_write(pin, true);
        for (uint32_t pulse = 1; pulse < hpf; ++pulse) {
            vesk_hal_cortex_delay_us(kPulseHighUs);
            vesk_hal_gpio_write(pin, false);
            vesk_hal_cortex_delay_us(kPulseLowUs);
            vesk_hal_gpio_write(pin, true);
        }
    }
    // Long enough to block on: a kernel delay where the caller may block, else spun.
    vesk_delay_ms(kSettleMs);
}

void ns4168_power_off(NS4168* ns4168) {
    vesk_check(ns4168 != nullptr);
    vesk_hal_gpio_write(&ns4168->gpio_pin, false);
}
