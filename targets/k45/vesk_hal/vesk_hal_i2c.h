// I2C bus 1 (charger and light sensor). So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

#include <stddef.h>
#include <stdint.h>

void vesk_hal_i2c_init_early(void);
void vesk_hal_i2c_init(void);
void vesk_hal_i2c_deinit_early(void);

// The handle of a device on a bus, and the calls the chip drivers make on it: acquire and release
// (the bus's mutex, the controller powered for that device), and the register helpers. Addresses
// are in the 8-bit bus form (7-bit address << 1); each helper is one transaction and returns false
// when it failed (time-out, a target that ended it, a bus that never became idle).
struct VeskHalI2cBusHandle;
extern VeskHalI2cBusHandle vesk_hal_i2c_handle_1;

void vesk_hal_i2c_acquire(VeskHalI2cBusHandle* handle);
void vesk_hal_i2c_release(VeskHalI2cBusHandle* handle);
// Writes `reg`, then reads one byte / `len` bytes.
bool vesk_hal_i2c_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* value, uint32_t timeout_ms);
bool vesk_hal_i2c_read_mem(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t len, uint32_t timeout_ms);
// Writes [reg, value] / [reg, high byte, low byte].
bool vesk_hal_i2c_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout_ms);
bool vesk_hal_i2c_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms);
