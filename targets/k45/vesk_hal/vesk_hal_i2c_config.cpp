/*
 * Wires I2C bus 1 and its single handle. Bus Init, Deinit, Lock and Unlock events go to the shared
 * bus-lock helper, while Activate and Deactivate switch the bus clock. Handle events configure or
 * park the SDA and SCL pins and the controller.
 */
#include "vesk_hal_i2c_config.h"

#include <mcu/i2c.h>
#include <vesk/core/critical.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_bus_lock.h"
#include "vesk_hal_resources.h"

namespace {

// The lock state the shared helper keeps for bus 1.
VeskHalBusLock g_bus_1_lock;

// Makes sure the I2C lock events have the helper's numbering, so they can be passed to it
// unchanged.
static_assert(vesk_hal_bus_lock_numbered_alike(VeskHalI2cBusEventInit, VeskHalI2cBusEventDeinit,
                                               VeskHalI2cBusEventLock, VeskHalI2cBusEventUnlock));

}  // namespace

// Bus 1 starts with no current handle.
VeskHalI2cBus vesk_hal_i2c_bus_1 = {McuI2c1, nullptr, vesk_hal_i2c_bus_1_event};
VeskHalI2cBusHandle vesk_hal_i2c_handle_1 = {&vesk_hal_i2c_bus_1, vesk_hal_i2c_bus_handle_1_event};

void vesk_hal_i2c_bus_1_event(VeskHalI2cBus* bus, VeskHalI2cBusEvent event) {
    // The helper returns true for the events it handles; only Activate and Deactivate fall through
    // to the code below.
    if (vesk_hal_bus_lock_event(&g_bus_1_lock, &bus->current_handle, event)) return;
    if (event == VeskHalI2cBusEventActivate) {
        VeskCriticalSection critical;
        vesk_hal_bus_enable(VeskHalBusI2C1);
        mcu_i2c_set_kernel_clock(bus->i2c, McuI2cClockPclk1);
    } else if (event == VeskHalI2cBusEventDeactivate) {
        vesk_hal_bus_disable(VeskHalBusI2C1);
    }
}

void vesk_hal_i2c_bus_handle_1_event(VeskHalI2cBusHandle* handle, VeskHalI2cBusHandleEvent event) {
    const McuI2c i2c = handle->bus->i2c;
    if (event == VeskHalI2cBusHandleEventActivate) {
        vesk_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              GpioAltFn4);
        vesk_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              GpioAltFn4);
        // The controller is disabled while its filters, timing and modes are set, and enabled only
        // at the end.
        mcu_i2c_set_enabled(i2c, false);
        mcu_i2c_set_analog_filter(i2c, true);
        mcu_i2c_set_digital_filter(i2c, 0);
        mcu_i2c_set_own_address1_enabled(i2c, false);
        mcu_i2c_set_timing(i2c, kVeskHalI2cHandle1Timing);
        mcu_i2c_set_auto_end(i2c, true);
        mcu_i2c_set_own_address2_enabled(i2c, false);
        mcu_i2c_set_general_call(i2c, false);
        mcu_i2c_set_clock_stretching(i2c, true);
        mcu_i2c_set_enabled(i2c, true);
    } else if (event == VeskHalI2cBusHandleEventDeactivate) {
        mcu_i2c_set_enabled(i2c, false);
        // The output latches are set high before the pins go analog.
        vesk_hal_gpio_write(&gpio_i2c_sda, true);
        vesk_hal_gpio_write(&gpio_i2c_scl, true);
        vesk_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        vesk_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}
