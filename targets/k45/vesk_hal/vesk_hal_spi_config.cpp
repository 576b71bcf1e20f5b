/*
 * Bus 1 and its back-display handle are defined here, with the callbacks that give them behaviour.
 * The bus callback passes its lock events to the shared bus-lock helper and turns the SPI1 clock
 * on and off. The handle callback sets up the pins and applies the display's preset on Activate.
 * vesk_hal_spi_config_init_early sends the Init events, and it must run before any acquire because
 * Init creates the bus lock.
 */
#include "vesk_hal_spi_config.h"

#include <vesk/core/log.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_bus_lock.h"
#include "vesk_hal_resources.h"
#include "vesk_hal_spi.h"

namespace {

constexpr char kTag[] = "VeskHalSpiConfig";
// Created by bus 1's Init event and then taken and given by Lock and Unlock.
VeskHalBusLock g_bus_1_lock;

// vesk_hal_bus_lock_event receives the bus's own event values, so this compile-time check ties the
// numbering of the four lock events to the helper's numbering.
static_assert(vesk_hal_bus_lock_numbered_alike(VeskHalSpiBusEventInit, VeskHalSpiBusEventDeinit,
                                               VeskHalSpiBusEventLock, VeskHalSpiBusEventUnlock));

// A handle's events with the configuration it applies when activated.
void handle_event(VeskHalSpiBusHandle* handle, VeskHalSpiBusHandleEvent event,
                  const VeskHalSpiBusCfg* preset) {
    const McuSpi spi = handle->bus->spi;
    switch (event) {
        case VeskHalSpiBusHandleEventInit:
            // The output level is set high before the pin becomes an output, so the device starts
            // deselected.
            vesk_hal_gpio_write(handle->cs, true);
            vesk_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
            vesk_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedMedium, GpioAltFn5);
            vesk_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedMedium, GpioAltFn5);
            break;
        case VeskHalSpiBusHandleEventDeinit:
            vesk_hal_gpio_write(handle->cs, true);
            vesk_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
            break;
        case VeskHalSpiBusHandleEventActivate:
            // The preset is written while the controller is still off, as
            // vesk_hal_spi_bus_set_config requires; the controller is enabled and started after
            // that, and chip select goes low last.
            vesk_hal_spi_bus_set_config(handle, preset);
            mcu_spi_set_enabled(spi, true);
            mcu_spi_start_master_transfer(spi);
            vesk_hal_gpio_write(handle->cs, false);
            break;
        case VeskHalSpiBusHandleEventDeactivate:
            // The device is deselected before the controller is switched off.
            vesk_hal_gpio_write(handle->cs, true);
            mcu_spi_set_enabled(spi, false);
            break;
    }
}

}  // namespace

// The fields follow the struct's order. The last one, the CRC polynomial, is never written,
// because crc_mode is 0.
const VeskHalSpiBusCfg vesk_hal_spi_preset_back_display = {
    kMcuSpiMaster,
    kMcuSpiCommSimplexTx,
    kMcuSpiDataSize8,
    kMcuSpiCpol,
    kMcuSpiCpha,
    kMcuSpiSoftwareSlaveSelect,
    kMcuSpiBaudDiv2,
    0,  // most significant bit first
    0,  // no CRC
    7,
};

// No handle holds the bus at start; Init clears current_handle again.
VeskHalSpiBus vesk_hal_spi_bus_1 = {McuSpi1, vesk_hal_spi_bus_1_event_callback, nullptr};

// MISO is null because the display is transmit-only.
VeskHalSpiBusHandle vesk_hal_spi_bus_handle_back_display = {
    &vesk_hal_spi_bus_1,
    vesk_hal_spi_bus_handle_back_display_event_callback,
    nullptr,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
};

void vesk_hal_spi_bus_1_event_callback(VeskHalSpiBus* bus, VeskHalSpiBusEvent event) {
    // When the lock helper handles the event, the callback returns at once; only Activate and
    // Deactivate fall through to the clock.
    if (vesk_hal_bus_lock_event(&g_bus_1_lock, &bus->current_handle, event)) return;
    if (event == VeskHalSpiBusEventActivate) {
        vesk_hal_bus_enable(VeskHalBusSPI1);
    } else if (event == VeskHalSpiBusEventDeactivate) {
        vesk_hal_bus_disable(VeskHalBusSPI1);
    }
}

void vesk_hal_spi_bus_handle_back_display_event_callback(VeskHalSpiBusHandle* handle,
                                                         VeskHalSpiBusHandleEvent event) {
    handle_event(handle, event, &vesk_hal_spi_preset_back_display);
}

void vesk_hal_spi_config_init_early(void) {
    // The bus's Init comes first, so its lock exists before anything can acquire the bus.
    vesk_hal_spi_bus_init(&vesk_hal_spi_bus_1);
    vesk_hal_spi_bus_handle_init(&vesk_hal_spi_bus_handle_back_display);
}

void vesk_hal_spi_config_init(void) {
    vesk_log_info(kTag, "Init OK");
}
