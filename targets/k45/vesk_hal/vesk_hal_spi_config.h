// The board's SPI bus and device handle: bus 1 on SPI1 with the back display, its handle (no
// MISO, MOSI PA7, SCK PA5, software chip select PA6) and the display's preset: master, transmit
// only, 8-bit frames, clock polarity and phase 1 (mode 3), software chip select, the kernel clock
// (160 MHz) divided by 2, most significant bit first, no CRC.
#pragma once

#include "vesk_hal_spi_types.h"

extern VeskHalSpiBus vesk_hal_spi_bus_1;
extern VeskHalSpiBusHandle vesk_hal_spi_bus_handle_back_display;
extern const VeskHalSpiBusCfg vesk_hal_spi_preset_back_display;

// Init events to bus 1 and to the back display's handle.
void vesk_hal_spi_config_init_early(void);
// Logs "Init OK" under "VeskHalSpiConfig".
void vesk_hal_spi_config_init(void);

// Bus 1's events: Init creates its mutex (normal) and clears the current handle; Deinit frees it;
// Lock / Unlock take and give it (a failure crashes, and so does taking it again in the thread
// that holds it); Activate / Deactivate turn the SPI1 clock on
// and off.
void vesk_hal_spi_bus_1_event_callback(VeskHalSpiBus* bus, VeskHalSpiBusEvent event);
// The back display's handle events, with its preset: Init drives CS high, then makes it a
// push-pull output with pull-up at medium speed, and MOSI and SCK alternate function 5,
// push-pull, no pull, medium speed; Deinit drives CS high, then makes it analog with pull-up;
// Activate applies the preset, enables the controller, starts its transfers and drives CS low;
// Deactivate drives CS high and switches the controller off.
void vesk_hal_spi_bus_handle_back_display_event_callback(VeskHalSpiBusHandle* handle,
                                                         VeskHalSpiBusHandleEvent event);
