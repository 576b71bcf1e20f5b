/*
 * Brings up the GPIO port clocks and the EXTI interrupt lines at start-up, and turns the port
 * clocks off again; kPortClocks gives one clock per port, in port order.
 */
#include "vesk_hal_resources.h"

#include <mcu/exti.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_interrupt.h"

namespace {
constexpr VeskHalBus kPortClocks[] = {
    VeskHalBusGPIOA, VeskHalBusGPIOB, VeskHalBusGPIOC, VeskHalBusGPIOD, VeskHalBusGPIOE,
    VeskHalBusGPIOF, VeskHalBusGPIOG, VeskHalBusGPIOH, VeskHalBusGPIOI, VeskHalBusGPIOJ,
};
static_assert(sizeof kPortClocks / sizeof kPortClocks[0] == kMcuGpioPortCount);
}  // namespace

void vesk_hal_resources_init_early(void) {
    for (VeskHalBus bus : kPortClocks) vesk_hal_bus_enable(bus);
    for (uint32_t line = 0; line < kMcuExtiGpioLineCount; ++line)
        vesk_hal_nvic_enable(mcu_exti_irq_line(line));
}

// Only the port clocks go off; the EXTI lines that init_early enabled stay enabled.
void vesk_hal_resources_deinit_early(void) {
    for (VeskHalBus bus : kPortClocks) vesk_hal_bus_disable(bus);
}
