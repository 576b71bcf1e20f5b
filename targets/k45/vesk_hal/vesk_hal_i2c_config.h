// The board's I2C bus and device handle: bus 1 on I2C1 (SCL PB8, SDA PB9) with the charger and
// the light sensor, and the handle every driver on it uses (fast mode, about 400 kHz).
#pragma once

#include "vesk_hal_i2c_types.h"

extern VeskHalI2cBus vesk_hal_i2c_bus_1;
extern VeskHalI2cBusHandle vesk_hal_i2c_handle_1;

// Bus 1's events: Init creates its mutex (normal) and clears the current handle; Deinit, on the
// way out of the firmware, leaves the mutex alone (a thread stopped there may hold it); Lock
// takes it without limit and Unlock gives it back (a failure crashes, and so does
// taking it again in the thread that holds it); Activate turns
// the I2C1 clock on and selects the APB clock as its kernel clock (in the critical section: the
// selection register is shared with the serial ports); Deactivate turns the clock off.
void vesk_hal_i2c_bus_1_event(VeskHalI2cBus* bus, VeskHalI2cBusEvent event);
// Handle 1's events: Activate sets SCL and SDA to alternate function 4, open drain, no pull, low
// speed, then the controller: analog filter on, no digital filter, no own address, timing word
// 0x10F02A89, automatic end, no second own address, no general call, clock stretching, enabled.
// Deactivate switches the controller off, drives both lines high through the port's bit-set
// register, then makes both pins analog.
void vesk_hal_i2c_bus_handle_1_event(VeskHalI2cBusHandle* handle, VeskHalI2cBusHandleEvent event);

// The timing word of handle 1: prescaler 1 (12.5 ns steps of the 160 MHz kernel clock), SCL low
// 138 and high 43 steps.
constexpr uint32_t kVeskHalI2cHandle1Timing = 0x10F02A89u;
