/*
 * An SPI bus is driven through its bus and handle event callbacks. Acquiring sends the bus Lock
 * and Activate, then the handle Activate; releasing sends the matching events in reverse order.
 * The bus's current_handle records which handle holds the bus, and transmitting works only for
 * that handle. Transmit and end-of-transfer poll the controller's flags with no time-out.
 * set_config writes a configuration into the disabled controller; in this board's setup that
 * happens inside the handle's Activate event.
 */
#include "vesk_hal_spi.h"

#include <vesk/core/check.h>

namespace {

// This crashes unless the handle holds its bus.
VeskHalSpiBus* bus_of_current(VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr && handle->bus != nullptr);
    vesk_check(handle->bus->current_handle == handle);
    return handle->bus;
}

}  // namespace

void vesk_hal_spi_bus_init(VeskHalSpiBus* bus) {
    vesk_check(bus != nullptr);
    bus->callback(bus, VeskHalSpiBusEventInit);
}

void vesk_hal_spi_bus_handle_init(VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr);
    handle->callback(handle, VeskHalSpiBusHandleEventInit);
}

void vesk_hal_spi_bus_set_config(VeskHalSpiBusHandle* handle, const VeskHalSpiBusCfg* config) {
    vesk_check(handle != nullptr && handle->bus != nullptr && config != nullptr);
    const McuSpi spi = handle->bus->spi;
    // The controller must be off; the Activate handler calls this before enabling it.
    vesk_check(!mcu_spi_is_enabled(spi));
    mcu_spi_set_baud_prescaler(spi, config->baud_prescaller);
    mcu_spi_set_crc_enabled(spi, config->crc_mode != 0);
    mcu_spi_set_data_size(spi, config->data_width);
    // Only the communication-mode bits of transfer_dir go into this register; its half-duplex
    // transmit bit is written separately on the next line.
    mcu_spi_set_cfg2(spi, config->mode | (config->transfer_dir & kMcuSpiCommMask) |
                              config->clk_polarity | config->clk_phase | config->bit_order |
                              config->nss_mode);
    mcu_spi_set_half_duplex_direction(spi, config->transfer_dir & kMcuSpiHalfDuplexTx);
    if (config->crc_mode != 0) mcu_spi_set_crc_polynomial(spi, config->crc_poly);
}

void vesk_hal_spi_acquire(VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr && handle->bus != nullptr);
    VeskHalSpiBus* bus = handle->bus;
    // The lock is taken before Activate and before the current_handle check, so the check and the
    // assignment run under the bus lock.
    bus->callback(bus, VeskHalSpiBusEventLock);
    bus->callback(bus, VeskHalSpiBusEventActivate);
    vesk_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, VeskHalSpiBusHandleEventActivate);
}

void vesk_hal_spi_release(VeskHalSpiBusHandle* handle) {
    VeskHalSpiBus* bus = bus_of_current(handle);
    handle->callback(handle, VeskHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VeskHalSpiBusEventDeactivate);
    bus->callback(bus, VeskHalSpiBusEventUnlock);
}

void vesk_hal_spi_bus_tx(VeskHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout) {
    (void)timeout;
    const McuSpi spi = bus_of_current(handle)->spi;
    vesk_check(buffer != nullptr && size > 0);
    for (size_t i = 0; i < size; ++i) {
        while (!mcu_spi_tx_space_available(spi)) {
        }
        mcu_spi_write_data8(spi, buffer[i]);
    }
    // Received words are never read here, so after the last word has gone out the overrun flag is
    // cleared.
    vesk_hal_spi_bus_end_txrx(handle);
    mcu_spi_clear_overrun(spi);
}

void vesk_hal_spi_bus_end_txrx(VeskHalSpiBusHandle* handle) {
    const McuSpi spi = bus_of_current(handle)->spi;
    while (!mcu_spi_tx_complete(spi)) {
    }
}
