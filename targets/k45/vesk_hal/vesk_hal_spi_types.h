// The SPI bus, device-handle and configuration records: a bus is a controller with an event
// callback, a handle is one device on it (its pins and its own event callback), a configuration
// is a set of the controller's field values (see vesk_hal_spi.h for how acquiring and releasing
// drive the events).
#pragma once

#include <stdint.h>

#include <mcu/spi.h>

#include "vesk_hal_gpio.h"

typedef struct VeskHalSpiBus VeskHalSpiBus;
typedef struct VeskHalSpiBusHandle VeskHalSpiBusHandle;

typedef enum : uint8_t {
    VeskHalSpiBusEventInit = 0,        // the bus's lock created, no current handle
    VeskHalSpiBusEventDeinit = 1,      // the lock freed
    VeskHalSpiBusEventLock = 2,        // the lock taken
    VeskHalSpiBusEventUnlock = 3,      // the lock given back
    VeskHalSpiBusEventActivate = 4,    // the controller's clock on
    VeskHalSpiBusEventDeactivate = 5,  // the controller's clock off
} VeskHalSpiBusEvent;

typedef void (*VeskHalSpiBusEventCallback)(VeskHalSpiBus* bus, VeskHalSpiBusEvent event);

struct VeskHalSpiBus {
    McuSpi spi;  // the controller
    VeskHalSpiBusEventCallback callback;
    VeskHalSpiBusHandle* current_handle;  // the handle that holds the bus, or null
};

typedef enum : uint8_t {
    VeskHalSpiBusHandleEventInit = 0,        // the device's pins set up
    VeskHalSpiBusHandleEventDeinit = 1,      // the device's pins let go
    VeskHalSpiBusHandleEventActivate = 2,    // the controller configured and the device selected
    VeskHalSpiBusHandleEventDeactivate = 3,  // the device deselected and the controller off
} VeskHalSpiBusHandleEvent;

typedef void (*VeskHalSpiBusHandleEventCallback)(VeskHalSpiBusHandle* handle,
                                                 VeskHalSpiBusHandleEvent event);

struct VeskHalSpiBusHandle {
    VeskHalSpiBus* bus;
    VeskHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;  // each null when the device has no such line
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

// A controller configuration as field values in place (mcu/spi.h): `mode` kMcuSpiMaster or 0;
// `transfer_dir` a communication mode (kMcuSpiComm*), with kMcuSpiHalfDuplexTx for a transmitting
// half duplex; `data_width` the data size field; `clk_polarity` kMcuSpiCpol or 0; `clk_phase`
// kMcuSpiCpha or 0; `nss_mode` kMcuSpiSoftwareSlaveSelect or 0; `baud_prescaller` the divider
// field (kMcuSpiBaudDiv*); `bit_order` kMcuSpiLsbFirst or 0; `crc_mode` kMcuSpiCrcEnable or 0;
// `crc_poly` the polynomial.
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} VeskHalSpiBusCfg;
