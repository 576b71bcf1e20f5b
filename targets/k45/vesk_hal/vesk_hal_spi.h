// SPI buses: acquire a device handle (the bus's lock and clock, the device's configuration and
// chip select), transmit, release it. Transmits are polled and have no time-out. Misuse crashes:
// null arguments, acquiring a bus that has a current handle, releasing or transmitting without
// holding it, an empty transmit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk_hal_spi_config.h"
#include "vesk_hal_spi_types.h"

// Send Init to a bus / a handle (null crashes).
void vesk_hal_spi_bus_init(VeskHalSpiBus* bus);
void vesk_hal_spi_bus_handle_init(VeskHalSpiBusHandle* handle);

// Applies a configuration to the handle's controller, which must be off: divider, CRC and data
// size, then master, direction, clock polarity and phase, bit order and chip-select mode, the
// half-duplex direction, and the CRC polynomial when the CRC is on.
void vesk_hal_spi_bus_set_config(VeskHalSpiBusHandle* handle, const VeskHalSpiBusCfg* config);

// Bus Lock; bus Activate; the bus must have no current handle; the handle becomes current; handle
// Activate.
void vesk_hal_spi_acquire(VeskHalSpiBusHandle* handle);
// The handle must be current; handle Deactivate; no current handle; bus Deactivate; bus Unlock.
void vesk_hal_spi_release(VeskHalSpiBusHandle* handle);

// Writes each byte as the transmit FIFO takes it, then waits until everything has gone out and
// clears the overrun flag. `timeout` is not used.
void vesk_hal_spi_bus_tx(VeskHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout);
// Waits until everything written has gone out.
void vesk_hal_spi_bus_end_txrx(VeskHalSpiBusHandle* handle);
