// A register file behind a register pointer: the target side most I2C chips have, for chip models
// on the I2C bus model (i2c_model.h).
//
// The first byte the master writes after a start is the register address: it sets the pointer
// (and is not acknowledged when it names no register). Each further byte written goes into the
// register at the pointer, and each byte read comes from it; the pointer goes up by one after
// each byte, wrapping at the file's size, so multi-byte reads and writes walk consecutive
// registers. A read that follows a write without a stop (a repeated start) starts at the pointer
// that write set; a read on its own starts where the last access left the pointer.
//
// Hooks for a chip's own rules (each optional; all run as target callbacks, see i2c_model.h):
//   select  turns the address byte into a register (chips with a command byte, such as a
//           command bit and a register field); false: not acknowledged. Default: the byte itself.
//   read    the value of a register as it is read: computed registers (status from the scenario)
//           and clear-on-read flags. Default: the stored value.
//   write   a byte written into a register: read-only bits, self-clearing bits, side effects;
//           false: not acknowledged. Default: stored as it is.
//
//     uint8_t charger_read(void* chip, uint8_t reg, uint8_t stored) { ... }
//     chip.file = I2cRegisterFile{chip.registers, sizeof chip.registers};
//     chip.file.read = charger_read;
//     chip.file.context = &chip;
//     i2c_register_file_attach(McuI2c1, 0x6B, "bq25798", &chip.file);
//
// The file keeps its pointer between transactions; the chip model owns the array and resets it
// (and the pointer, with i2c_register_file_reset) at its power-on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "i2c_model.h"

struct I2cRegisterFile {
    uint8_t* registers;
    size_t size;  // 1-256
    bool (*select)(void* context, uint8_t address_byte, uint8_t* reg) = nullptr;
    uint8_t (*read)(void* context, uint8_t reg, uint8_t stored) = nullptr;
    bool (*write)(void* context, uint8_t reg, uint8_t value) = nullptr;
    void* context = nullptr;

    // The file's own state.
    uint8_t pointer = 0;
    bool expect_address = false;  // the next written byte is the register address
};

// The callbacks of i2c_model.h over a register file (their context is the I2cRegisterFile).
extern const I2cModelTargetOps i2c_register_file_ops;

// i2c_model_attach with the register file's callbacks.
bool i2c_register_file_attach(McuI2c i2c, uint8_t address, const char* name, I2cRegisterFile* file);
// The pointer back to register 0.
void i2c_register_file_reset(I2cRegisterFile* file);
