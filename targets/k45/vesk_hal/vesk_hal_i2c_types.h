// The I2C bus and device-handle objects: a bus is a controller with an event callback, a handle
// is one device configuration on a bus with its own event callback (see vesk_hal_i2c.h for how
// acquiring and releasing drive the events).
#pragma once

#include <stdint.h>

#include <mcu/i2c.h>

typedef struct VeskHalI2cBus VeskHalI2cBus;
typedef struct VeskHalI2cBusHandle VeskHalI2cBusHandle;

typedef enum : uint8_t {
    VeskHalI2cBusEventInit = 0,        // the bus's lock created, no current handle
    VeskHalI2cBusEventDeinit = 1,      // the lock freed
    VeskHalI2cBusEventLock = 2,        // the lock taken
    VeskHalI2cBusEventUnlock = 3,      // the lock given back
    VeskHalI2cBusEventActivate = 4,    // the controller's clocks on
    VeskHalI2cBusEventDeactivate = 5,  // the controller's clocks off
} VeskHalI2cBusEvent;

typedef void (*VeskHalI2cBusEventCallback)(VeskHalI2cBus* bus, VeskHalI2cBusEvent event);

struct VeskHalI2cBus {
    McuI2c i2c;                           // the controller
    VeskHalI2cBusHandle* current_handle;  // the handle that holds the bus, or null
    VeskHalI2cBusEventCallback callback;
};

typedef enum : uint8_t {
    VeskHalI2cBusHandleEventActivate = 0,    // pins and controller set up for this device
    VeskHalI2cBusHandleEventDeactivate = 1,  // controller off, pins back to analog
} VeskHalI2cBusHandleEvent;

typedef void (*VeskHalI2cBusHandleEventCallback)(VeskHalI2cBusHandle* handle,
                                                 VeskHalI2cBusHandleEvent event);

struct VeskHalI2cBusHandle {
    VeskHalI2cBus* bus;
    VeskHalI2cBusHandleEventCallback callback;
};
