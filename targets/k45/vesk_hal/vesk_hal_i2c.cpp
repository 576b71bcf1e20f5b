/*
 * Runs polled I2C transactions and the acquire and release protocol of bus handles. Acquire locks
 * the bus through its callback, makes the handle current, then activates the bus and then the
 * handle. Every transfer checks that its handle is current, and release undoes the steps in
 * reverse order. A transfer becomes a Transaction carrying one timer. run_chunks splits it with
 * vesk_hal_i2c_plan_chunk into controller programmings and moves one byte per status flag.
 * transact then clears the controller's flags whatever the outcome. The register helpers are
 * compositions of tx and trx.
 */
#include "vesk_hal_i2c.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "vesk_hal_cortex.h"

namespace {

constexpr char kTag[] = "VeskHalI2c";

// Crashes unless the handle is its bus's current handle, which holds only between acquire and
// release.
VeskHalI2cBus* bus_of_current(VeskHalI2cBusHandle* handle) {
    vesk_check(handle != nullptr && handle->bus != nullptr);
    vesk_check(handle->bus->current_handle == handle);
    return handle->bus;
}

// What a transaction asks of the controller, and the one time-out it runs under.
struct Transaction {
    McuI2c i2c;
    uint16_t address;
    bool ten_bit;
    bool read;
    VeskHalI2cBegin begin;
    VeskHalI2cEnd end;
    VeskHalCortexTimer timer;
};

enum class Wait : uint8_t { Ready, Failed };

// Polls the status until one of `wanted` is set. Fails when the timer expires, when the target
// refused a byte, or when a stop arrives while no chunk has completed (the transfer was ended
// under us).
Wait wait_for(const Transaction& t, uint32_t wanted) {
    for (;;) {
        const uint32_t isr = mcu_i2c_read_isr(t.i2c);
        // No-acknowledge is tested before the wanted flag, so a refused byte fails even if TXIS is
        // also set.
        if (isr & kMcuI2cIsrNackf) return Wait::Failed;
        if (isr & wanted) return Wait::Ready;
        // With EndStop, STOPF is itself the wanted flag and returns Ready on the line above. This
        // test only catches a stop that arrives when no chunk has completed.
        if ((isr & kMcuI2cIsrStopf) && !(isr & (kMcuI2cIsrTc | kMcuI2cIsrTcr))) return Wait::Failed;
        if (vesk_hal_cortex_timer_is_expired(t.timer)) return Wait::Failed;
    }
}

// Spins on the busy flag under the same timer as the rest of the transaction.
bool wait_until_idle(const Transaction& t) {
    while (mcu_i2c_read_isr(t.i2c) & kMcuI2cIsrBusy) {
        if (vesk_hal_cortex_timer_is_expired(t.timer)) return false;
    }
    return true;
}

// Maps the asked end to the flag that marks it: STOPF after the automatic stop, TC when the
// controller holds the bus for a repeated start, and TCR when it waits for a reload.
uint32_t end_flag(VeskHalI2cEnd end) {
    switch (end) {
        case VeskHalI2cEndStop:
            return kMcuI2cIsrStopf;
        case VeskHalI2cEndAwaitRestart:
            return kMcuI2cIsrTc;
        case VeskHalI2cEndPause:
            return kMcuI2cIsrTcr;
    }
    vesk_crash("Invalid I2C end");
}

bool run_chunks(const Transaction& t, uint8_t* rx, const uint8_t* tx, size_t size) {
    // Only a fresh start waits for an idle bus. Restart and Resume continue a transfer this
    // controller already holds, so the bus reads busy then.
    if (t.begin == VeskHalI2cBeginStart && !wait_until_idle(t)) return false;
    size_t done = 0;
    while (done < size) {
        const VeskHalI2cChunk chunk =
            vesk_hal_i2c_plan_chunk(t.address, t.ten_bit, t.read, t.begin, t.end, size, done);
        // Writing the control word starts the chunk; on the first chunk it also carries the start
        // request.
        mcu_i2c_handle_transfer(t.i2c, chunk.control);
        // done advances with i, so rx and tx index the whole buffer across chunks. In a 600-byte
        // transfer, for example, the second chunk begins at done = 255.
        for (size_t i = 0; i < chunk.length; ++i, ++done) {
            if (wait_for(t, t.read ? kMcuI2cIsrRxne : kMcuI2cIsrTxis) != Wait::Ready) return false;
            if (t.read) {
                rx[done] = mcu_i2c_read_data(t.i2c);
            } else {
                mcu_i2c_write_data(t.i2c, tx[done]);
            }
        }
        // Between chunks the controller stops at TCR until the next control word arrives. After
        // the last chunk, the asked end flag is awaited instead.
        if (done < size && wait_for(t, kMcuI2cIsrTcr) != Wait::Ready) return false;
    }
    return wait_for(t, end_flag(t.end)) == Wait::Ready;
}

// Every way out leaves the controller clean for the next transaction: no stop or
// no-acknowledge flag, nothing in the transmit register. A transfer cut short by the time-out is
// also ended on the controller's side (switching it off and on is its software reset), so that it
// lets the bus go.
bool transact(const Transaction& t, uint8_t* rx, const uint8_t* tx, size_t size) {
    const bool ok = run_chunks(t, rx, tx, size);
    // After a byte it did not acknowledge, the controller sends a stop of its own: its flag comes
    // with it, so the flags are cleared once it is there.
    if (!ok && (mcu_i2c_read_isr(t.i2c) & kMcuI2cIsrNackf)) {
        // Waits for the stop the controller sends after a refused byte, bounded by the timer; if
        // the stop never comes, the time-out branch below runs.
        while (!(mcu_i2c_read_isr(t.i2c) & kMcuI2cIsrStopf) &&
               !vesk_hal_cortex_timer_is_expired(t.timer)) {
        }
    }
    // The expired timer covers both a time-out inside run_chunks and one in the stop wait above.
    if (!ok && vesk_hal_cortex_timer_is_expired(t.timer)) {
        mcu_i2c_set_enabled(t.i2c, false);
        mcu_i2c_set_enabled(t.i2c, true);
    }
    // The flags are cleared even on success, so the next transaction's wait_for does not see an
    // old stop or no-acknowledge.
    mcu_i2c_clear_stop_flag(t.i2c);
    mcu_i2c_clear_nack_flag(t.i2c);
    mcu_i2c_flush_tx(t.i2c);
    return ok;
}

Transaction transaction_of(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read,
                           VeskHalI2cBegin begin, VeskHalI2cEnd end, uint32_t timeout_ms) {
    VeskHalI2cBus* bus = bus_of_current(handle);
    // The timer starts here from timeout_ms × 1000: 10 ms gives vesk_hal_cortex_timer_get(10000).
    // Building it also runs the current-handle check.
    return Transaction{bus->i2c,
                       address,
                       ten_bit,
                       read,
                       begin,
                       end,
                       vesk_hal_cortex_timer_get(timeout_ms * 1000u)};
}

// The start condition of the first chunk's programming.
uint32_t start_request(bool ten_bit, bool read, VeskHalI2cBegin begin) {
    switch (begin) {
        case VeskHalI2cBeginStart:
            return kMcuI2cCr2Start | (read ? kMcuI2cCr2RdWrn : 0);
        case VeskHalI2cBeginRestart:
            // A restart for a write is a plain start. For a read, the direction bit is added, plus
            // the 10-bit header-only bit when ten_bit is set.
            if (!read) return kMcuI2cCr2Start;
            return kMcuI2cCr2Start | kMcuI2cCr2RdWrn | (ten_bit ? kMcuI2cCr2Head10r : 0);
        case VeskHalI2cBeginResume:
            // Resume adds no start bits; the chunk continues the transfer that paused on a reload.
            return 0;
    }
    vesk_crash("Invalid I2C begin");
}

uint32_t end_mode(VeskHalI2cEnd end) {
    switch (end) {
        case VeskHalI2cEndStop:
            return kMcuI2cCr2Autoend;
        case VeskHalI2cEndAwaitRestart:
            return 0;
        case VeskHalI2cEndPause:
            return kMcuI2cCr2Reload;
    }
    vesk_crash("Invalid I2C end");
}

}  // namespace

VeskHalI2cChunk vesk_hal_i2c_plan_chunk(uint16_t address, bool ten_bit, bool read,
                                        VeskHalI2cBegin begin, VeskHalI2cEnd end, size_t size,
                                        size_t done) {
    vesk_check(done < size);
    // A worked example for size 600: done 0 gives 255 bytes with reload, done 255 gives 255 more,
    // and done 510 gives the last 90 bytes, which carry end_mode(end).
    const size_t length = size - done > kMcuI2cMaxChunk ? kMcuI2cMaxChunk : size - done;
    const bool last = done + length == size;
    uint32_t control = (address & kMcuI2cCr2SaddMask) | (ten_bit ? kMcuI2cCr2Add10 : 0) |
                       (read ? kMcuI2cCr2RdWrn : 0) |
                       (static_cast<uint32_t>(length) << kMcuI2cCr2NbytesShift) |
                       (last ? end_mode(end) : kMcuI2cCr2Reload);
    // Start bits go only on the first chunk; later chunks continue the same transfer after a
    // reload.
    if (done == 0) control |= start_request(ten_bit, read, begin);
    return VeskHalI2cChunk{length, control};
}

void vesk_hal_i2c_init_early(void) {
    vesk_hal_i2c_bus_1.callback(&vesk_hal_i2c_bus_1, VeskHalI2cBusEventInit);
}

void vesk_hal_i2c_deinit_early(void) {
    vesk_hal_i2c_bus_1.callback(&vesk_hal_i2c_bus_1, VeskHalI2cBusEventDeinit);
}

void vesk_hal_i2c_init(void) {
    vesk_log_info(kTag, "Init OK");
}

void vesk_hal_i2c_acquire(VeskHalI2cBusHandle* handle) {
    vesk_check(handle != nullptr && handle->bus != nullptr);
    VeskHalI2cBus* bus = handle->bus;
    bus->callback(bus, VeskHalI2cBusEventLock);
    // The check runs after the bus Lock event, so it reads current_handle while the bus is held.
    vesk_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VeskHalI2cBusEventActivate);
    handle->callback(handle, VeskHalI2cBusHandleEventActivate);
}

void vesk_hal_i2c_release(VeskHalI2cBusHandle* handle) {
    VeskHalI2cBus* bus = bus_of_current(handle);
    handle->callback(handle, VeskHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VeskHalI2cBusEventDeactivate);
    // Cleared before Unlock, so the next acquirer, which checks after its own Lock, finds no
    // current handle.
    bus->current_handle = nullptr;
    bus->callback(bus, VeskHalI2cBusEventUnlock);
}

bool vesk_hal_i2c_tx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, VeskHalI2cBegin begin, VeskHalI2cEnd end,
                         uint32_t timeout_ms) {
    // The transaction is built first, so the holding check precedes the data and size check.
    const Transaction t = transaction_of(handle, address, ten_bit, false, begin, end, timeout_ms);
    vesk_check(data != nullptr && size > 0);
    return transact(t, nullptr, data, size);
}

bool vesk_hal_i2c_rx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, VeskHalI2cBegin begin, VeskHalI2cEnd end,
                         uint32_t timeout_ms) {
    const Transaction t = transaction_of(handle, address, ten_bit, true, begin, end, timeout_ms);
    vesk_check(data != nullptr && size > 0);
    return transact(t, data, nullptr, size);
}

bool vesk_hal_i2c_tx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout_ms) {
    // Only this wrapper rejects a zero time-out; the _ext functions take it as given.
    vesk_check(timeout_ms > 0);
    return vesk_hal_i2c_tx_ext(handle, address, false, data, size, VeskHalI2cBeginStart,
                               VeskHalI2cEndStop, timeout_ms);
}

bool vesk_hal_i2c_trx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms) {
    // The read runs only if the write succeeded. Each half begins with a start, ends with a stop
    // and builds its own timer of timeout_ms.
    return vesk_hal_i2c_tx_ext(handle, address, false, tx_data, tx_size, VeskHalI2cBeginStart,
                               VeskHalI2cEndStop, timeout_ms) &&
           vesk_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, VeskHalI2cBeginStart,
                               VeskHalI2cEndStop, timeout_ms);
}

bool vesk_hal_i2c_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* value, uint32_t timeout_ms) {
    // The register number is sent from the parameter's own storage as a one-byte write.
    return vesk_hal_i2c_trx(handle, address, &reg, 1, value, 1, timeout_ms);
}

bool vesk_hal_i2c_read_mem(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t len, uint32_t timeout_ms) {
    return vesk_hal_i2c_trx(handle, address, &reg, 1, data, len, timeout_ms);
}

bool vesk_hal_i2c_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout_ms) {
    const uint8_t bytes[] = {reg, value};
    return vesk_hal_i2c_tx(handle, address, bytes, sizeof bytes, timeout_ms);
}

bool vesk_hal_i2c_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms) {
    // The value goes high byte first: 0x1234 is sent as [reg, 0x12, 0x34].
    const uint8_t bytes[] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return vesk_hal_i2c_tx(handle, address, bytes, sizeof bytes, timeout_ms);
}
