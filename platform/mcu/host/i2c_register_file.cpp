// A register file behind a register pointer, as the target side of the I2C bus model (see
// i2c_register_file.h).
#include "i2c_register_file.h"

namespace {

// The context is the I2cRegisterFile given to i2c_register_file_attach.
I2cRegisterFile* file_of(void* context) {
    return static_cast<I2cRegisterFile*>(context);
}

void advance_pointer(I2cRegisterFile* f) {
    // Wraps to 0 after the last register, e.g. size 4 goes from pointer 3 to 0.
    f->pointer = static_cast<uint8_t>((f->pointer + 1u) % f->size);
}

bool on_start(void* context, bool read) {
    I2cRegisterFile* f = file_of(context);
    // A write transaction's first byte selects the register; a read goes on from the current
    // pointer.
    f->expect_address = !read;
    return true;
}

bool on_write(void* context, uint8_t byte) {
    I2cRegisterFile* f = file_of(context);
    if (f->expect_address) {
        f->expect_address = false;
        uint8_t reg = byte;
        // A select hook may map the byte to another register or refuse it; without one, a byte
        // past the end is refused. Either way the result is checked against size, and a refusal
        // becomes a NACK.
        if (f->select ? !f->select(f->context, byte, &reg) : byte >= f->size) return false;
        if (reg >= f->size) return false;
        f->pointer = reg;
        return true;
    }
    const uint8_t reg = f->pointer;
    advance_pointer(f);
    // A write hook takes the place of storing into registers, and its false answer becomes a NACK.
    if (f->write) return f->write(f->context, reg, byte);
    f->registers[reg] = byte;
    return true;
}

uint8_t on_read(void* context) {
    I2cRegisterFile* f = file_of(context);
    const uint8_t reg = f->pointer;
    advance_pointer(f);
    const uint8_t stored = f->registers[reg];
    // Consecutive reads step through the registers; a read hook may replace the stored value.
    return f->read ? f->read(f->context, reg, stored) : stored;
}

void on_stop(void* context) {
    file_of(context)->expect_address = false;
}

}  // namespace

const I2cModelTargetOps i2c_register_file_ops = {on_start, on_write, on_read, on_stop};

bool i2c_register_file_attach(McuI2c i2c, uint8_t address, const char* name,
                              I2cRegisterFile* file) {
    // The pointer is a uint8_t, so more than 256 registers could not be reached.
    if (file == nullptr || file->registers == nullptr || file->size == 0 || file->size > 256)
        return false;
    return i2c_model_attach(i2c, address, name, &i2c_register_file_ops, file);
}

void i2c_register_file_reset(I2cRegisterFile* file) {
    // The register contents are kept.
    file->pointer = 0;
    file->expect_address = false;
}
