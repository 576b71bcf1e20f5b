#include "vesk_hal_i2c_config.h"

#include <mcu/i2c.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/mutex.h>
#include <vesk/core/thread.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_resources.h"

namespace {
VeskMutex* g_bus_1_mutex = nullptr;
}  // namespace

VeskHalI2cBus vesk_hal_i2c_bus_1 = {McuI2c1, nullptr, vesk_hal_i2c_bus_1_event};
VeskHalI2cBusHandle vesk_hal_i2c_handle_1 = {&vesk_hal_i2c_bus_1, vesk_hal_i2c_bus_handle_1_event};

void vesk_hal_i2c_bus_1_event(VeskHalI2cBus* bus, VeskHalI2cBusEvent event) {
    switch (event) {
        case VeskHalI2cBusEventInit:
            g_bus_1_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
            bus->current_handle = nullptr;
            break;
        case VeskHalI2cBusEventDeinit:
            // Sent on the way out of the firmware, in the critical section that stops every
            // other thread for good, one of which may hold the bus: its mutex is not freed
            // (the kernel refuses to delete a held mutex), and nothing needs it back.
            break;
        case VeskHalI2cBusEventLock:
            // A thread taking the bus it holds would wait for itself for ever.
            vesk_check(vesk_mutex_get_owner(g_bus_1_mutex) != vesk_thread_get_current_id());
            vesk_check(vesk_mutex_acquire(g_bus_1_mutex, VeskWaitForever) == VeskStatusOk);
            break;
        case VeskHalI2cBusEventUnlock:
            vesk_check(vesk_mutex_release(g_bus_1_mutex) == VeskStatusOk);
            break;
        case VeskHalI2cBusEventActivate: {
            VeskCriticalSection critical;
            vesk_hal_bus_enable(VeskHalBusI2C1);
            mcu_i2c_set_kernel_clock(bus->i2c, McuI2cClockPclk1);
            break;
        }
        case VeskHalI2cBusEventDeactivate:
            vesk_hal_bus_disable(VeskHalBusI2C1);
            break;
    }
}

void vesk_hal_i2c_bus_handle_1_event(VeskHalI2cBusHandle* handle, VeskHalI2cBusHandleEvent event) {
    const McuI2c i2c = handle->bus->i2c;
    if (event == VeskHalI2cBusHandleEventActivate) {
        vesk_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              GpioAltFn4);
        vesk_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              GpioAltFn4);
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
        vesk_hal_gpio_write(&gpio_i2c_sda, true);
        vesk_hal_gpio_write(&gpio_i2c_scl, true);
        vesk_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        vesk_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}
