// I2C buses: acquire a device handle (the bus's lock, its clocks, the handle's pins and
// configuration), run polled transactions, release it.
//
// A transaction is bounded by one time-out for the whole call. Addresses are the 8-bit bus form
// (the 7-bit address shifted left by one) or a 10-bit address. Transactions return false on
// time-out, when the target ends the transfer early (a stop before the expected end, which
// follows a byte it did not acknowledge) or when the bus never becomes idle; the caller decides
// what to do. Whatever the outcome, the stop and no-acknowledge flags are cleared and nothing is
// left in the transmit register, so the next transaction in the same holding starts clean.
// Misuse crashes: acquiring a bus that has a current handle, releasing or transferring without
// holding it, null arguments, an empty transfer, a zero time-out on vesk_hal_i2c_tx.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk_hal_i2c_config.h"
#include "vesk_hal_i2c_types.h"

// How a transaction begins: a start condition, a repeated start after a software end, or no
// start at all (the data goes on after a pause).
typedef enum : uint8_t {
    VeskHalI2cBeginStart = 0,
    VeskHalI2cBeginRestart = 1,
    VeskHalI2cBeginResume = 2,
} VeskHalI2cBegin;

// How it ends: a stop condition, holding the bus for a repeated start, or a pause (more data of
// the same transfer follows).
typedef enum : uint8_t {
    VeskHalI2cEndStop = 0,
    VeskHalI2cEndAwaitRestart = 1,
    VeskHalI2cEndPause = 2,
} VeskHalI2cEnd;

// Init / Deinit events to bus 1 (in the early start-up and its undoing).
void vesk_hal_i2c_init_early(void);
void vesk_hal_i2c_deinit_early(void);
// Logs "Init OK" under "VeskHalI2c".
void vesk_hal_i2c_init(void);

// Bus Lock; the bus must have no current handle; the handle becomes current; bus Activate; handle
// Activate.
void vesk_hal_i2c_acquire(VeskHalI2cBusHandle* handle);
// The handle must be current; handle Deactivate; bus Deactivate; no current handle; bus Unlock.
void vesk_hal_i2c_release(VeskHalI2cBusHandle* handle);

// One transaction in chunks of at most 255 bytes (reload between them), begun and ended as asked.
bool vesk_hal_i2c_tx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, VeskHalI2cBegin begin, VeskHalI2cEnd end,
                         uint32_t timeout_ms);
bool vesk_hal_i2c_rx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, VeskHalI2cBegin begin, VeskHalI2cEnd end,
                         uint32_t timeout_ms);

// How a transaction is cut into chunks: the chunk after `done` of its `size` bytes (at most 255
// bytes) and the control word (the controller's CR2) that starts it: the address with the 10-bit
// flag, the direction, the byte count, reload on every chunk but the last, the asked end on the
// last (Stop: automatic end, AwaitRestart: software end, Pause: reload), and on the first chunk
// only the start condition (Start: a start in the transfer's direction; Restart: a start, for a
// read with the 10-bit header-only-for-read bit when `ten_bit`; Resume: none). `done` must be
// below `size`; a begin or end of no known value crashes ("Invalid I2C begin" / "... end").
typedef struct {
    size_t length;
    uint32_t control;
} VeskHalI2cChunk;
VeskHalI2cChunk vesk_hal_i2c_plan_chunk(uint16_t address, bool ten_bit, bool read,
                                        VeskHalI2cBegin begin, VeskHalI2cEnd end, size_t size,
                                        size_t done);

// A complete write (start ... stop); a zero time-out crashes.
bool vesk_hal_i2c_tx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout_ms);
// A complete write followed by a complete read.
bool vesk_hal_i2c_trx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms);

// Register helpers: write `reg`, then read one byte / `len` bytes; write [reg, value]; write
// [reg, high byte, low byte].
bool vesk_hal_i2c_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* value, uint32_t timeout_ms);
bool vesk_hal_i2c_read_mem(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t len, uint32_t timeout_ms);
bool vesk_hal_i2c_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout_ms);
bool vesk_hal_i2c_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms);
