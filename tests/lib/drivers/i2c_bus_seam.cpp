// The I2C bus handle calls the chip drivers make, for their tests until the hardware layer's I2C
// module exists: transactions on the I2C1 port and its model (i2c_port_test_support.h), and the
// holding rule of the bus (acquire twice, release or transfer without holding it crash). The
// hardware layer's I2C module provides the same calls; a build that has it needs none of this.
#include <vesk/core/check.h>
#include <vesk_hal_i2c.h>

#include "i2c_port_test_support.h"

struct VeskHalI2cBusHandle {
    bool held;
};

VeskHalI2cBusHandle vesk_hal_i2c_handle_1 = {false};

void vesk_hal_i2c_acquire(VeskHalI2cBusHandle* handle) {
    vesk_check(handle != nullptr && !handle->held);
    handle->held = true;
    i2c_port_test::bring_up();
}

void vesk_hal_i2c_release(VeskHalI2cBusHandle* handle) {
    vesk_check(handle != nullptr && handle->held);
    i2c_port_test::shut_down();
    handle->held = false;
}

namespace {

uint8_t address7(VeskHalI2cBusHandle* handle, uint8_t address, uint32_t timeout_ms) {
    vesk_check(handle != nullptr && handle->held && timeout_ms > 0);
    return static_cast<uint8_t>(address >> 1);
}

}  // namespace

bool vesk_hal_i2c_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* value, uint32_t timeout_ms) {
    vesk_check(value != nullptr);
    return i2c_port_test::read_regs(address7(handle, address, timeout_ms), reg, value, 1);
}

bool vesk_hal_i2c_read_mem(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t len, uint32_t timeout_ms) {
    vesk_check(data != nullptr);
    return i2c_port_test::read_regs(address7(handle, address, timeout_ms), reg, data, len);
}

bool vesk_hal_i2c_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout_ms) {
    return i2c_port_test::write_regs(address7(handle, address, timeout_ms), reg, {value});
}

bool vesk_hal_i2c_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms) {
    return i2c_port_test::write_regs(
        address7(handle, address, timeout_ms), reg,
        {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}
