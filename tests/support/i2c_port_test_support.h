// Transactions on the I2C1 port and its model, for tests of the chips on the bus: the controller
// brought up as the board has it (bus clock, PB8/PB9 in alternate function 4, open drain, the
// board's pull-ups), then whole transactions of the bus, each ending with a stop. A transaction
// fails on a target that does not acknowledge and after 50 ms of board time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include <gpio_model.h>
#include <mcu/gpio.h>
#include <mcu/i2c.h>
#include <mcu/rcc.h>
#include <sim_time.h>

namespace i2c_port_test {

constexpr uint64_t kTimeoutNs = 50000000;

inline void bring_up() {
    const GpioModelDriverId pull_ups = gpio_model_add_driver("i2c-pull-ups");
    gpio_model_drive(pull_ups, gpio_model_pin('B', 8), GpioModelDrivePullUp);
    gpio_model_drive(pull_ups, gpio_model_pin('B', 9), GpioModelDrivePullUp);
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | (1u << 1));
    mcu_rcc_write(McuRccRegisterApb1enr1, mcu_rcc_read(McuRccRegisterApb1enr1) | (1u << 21));
    for (uint32_t pin : {8u, 9u}) {
        mcu_gpio_set_open_drain(&mcu_gpio_b, pin, true);
        mcu_gpio_set_alternate(&mcu_gpio_b, pin, 4);
        mcu_gpio_set_mode(&mcu_gpio_b, pin, McuGpioModeAlternate);
    }
    mcu_i2c_set_enabled(McuI2c1, false);
    mcu_i2c_set_kernel_clock(McuI2c1, McuI2cClockHsi16);
    mcu_i2c_set_timing(McuI2c1, 0x00000101);  // 4 MHz SCL: the tests' transfers take microseconds
    mcu_i2c_set_enabled(McuI2c1, true);
}

inline void shut_down() {
    mcu_i2c_set_enabled(McuI2c1, false);
}

namespace detail {

// Waits for one of `wanted`; false on a NACK or the deadline.
inline bool wait(uint32_t wanted, uint64_t deadline) {
    for (;;) {
        const uint32_t isr = mcu_i2c_read_isr(McuI2c1);
        if (isr & kMcuI2cIsrNackf) return false;
        if (isr & wanted) return true;
        if (sim_time_ns() > deadline) return false;
    }
}

inline bool finish(bool ok, uint64_t deadline) {
    if (ok) ok = wait(kMcuI2cIsrStopf, deadline);
    if (!ok) {
        // A NACK ends in a stop of the controller's own; a time-out may leave the bus mid-way.
        wait(kMcuI2cIsrStopf, deadline + kTimeoutNs);
        mcu_i2c_flush_tx(McuI2c1);
    }
    mcu_i2c_clear_nack_flag(McuI2c1);
    mcu_i2c_clear_stop_flag(McuI2c1);
    return ok;
}

inline uint32_t cr2(uint8_t address7, size_t len, bool read) {
    return (uint32_t{address7} << 1) | (read ? kMcuI2cCr2RdWrn : 0) |
           (static_cast<uint32_t>(len) << kMcuI2cCr2NbytesShift) | kMcuI2cCr2Autoend |
           kMcuI2cCr2Start;
}

inline bool idle(uint64_t deadline) {
    while (mcu_i2c_read_isr(McuI2c1) & kMcuI2cIsrBusy) {
        if (sim_time_ns() > deadline) return false;
    }
    return true;
}

}  // namespace detail

// `len` bytes (1-255) to the target at the 7-bit `address7`.
inline bool write(uint8_t address7, const uint8_t* data, size_t len) {
    const uint64_t deadline = sim_time_ns() + kTimeoutNs;
    if (!detail::idle(deadline)) return false;
    mcu_i2c_handle_transfer(McuI2c1, detail::cr2(address7, len, false));
    bool ok = true;
    for (size_t i = 0; ok && i < len; ++i) {
        ok = detail::wait(kMcuI2cIsrTxis, deadline);
        if (ok) mcu_i2c_write_data(McuI2c1, data[i]);
    }
    return detail::finish(ok, deadline);
}

inline bool read(uint8_t address7, uint8_t* data, size_t len) {
    const uint64_t deadline = sim_time_ns() + kTimeoutNs;
    if (!detail::idle(deadline)) return false;
    mcu_i2c_handle_transfer(McuI2c1, detail::cr2(address7, len, true));
    bool ok = true;
    for (size_t i = 0; ok && i < len; ++i) {
        ok = detail::wait(kMcuI2cIsrRxne, deadline);
        if (ok) data[i] = mcu_i2c_read_data(McuI2c1);
    }
    return detail::finish(ok, deadline);
}

// A register pointer's chips: [reg, value...] written; [reg] written, then `len` bytes read.
inline bool write_regs(uint8_t address7, uint8_t reg, std::initializer_list<uint8_t> values) {
    uint8_t bytes[256];
    bytes[0] = reg;
    size_t n = 1;
    for (uint8_t v : values) bytes[n++] = v;
    return write(address7, bytes, n);
}

inline bool read_regs(uint8_t address7, uint8_t reg, uint8_t* data, size_t len) {
    return write(address7, &reg, 1) && read(address7, data, len);
}

inline uint8_t read_reg(uint8_t address7, uint8_t reg) {
    uint8_t v = 0xEE;
    read_regs(address7, reg, &v, 1);
    return v;
}

}  // namespace i2c_port_test
