// The lock of a shared bus (I2C, SPI): what holds the bus while one device handle uses it. Both
// buses' configurations handle their bus events Init, Deinit, Lock and Unlock here, alike; the
// others (activating and deactivating the controller) are each bus's own.
#pragma once

#include <stdint.h>

#include <vesk/core/mutex.h>

typedef struct {
    VeskMutex* mutex;  // null until the bus's Init
} VeskHalBusLock;

// The shared events, numbered as both buses number them.
typedef enum : uint8_t {
    VeskHalBusLockEventInit = 0,    // the lock created, the bus held by no handle
    VeskHalBusLockEventDeinit = 1,  // on the way out of the firmware: the lock left as it is
    VeskHalBusLockEventLock = 2,    // the lock taken (by a thread that does not hold it already)
    VeskHalBusLockEventUnlock = 3,  // the lock given back
} VeskHalBusLockEvent;

// A bus's own event enumeration numbers the shared events as the lock does.
constexpr bool vesk_hal_bus_lock_numbered_alike(uint8_t init, uint8_t deinit, uint8_t lock,
                                                uint8_t unlock) {
    return init == VeskHalBusLockEventInit && deinit == VeskHalBusLockEventDeinit &&
           lock == VeskHalBusLockEventLock && unlock == VeskHalBusLockEventUnlock;
}

// Applies one shared event to the lock.
void vesk_hal_bus_lock_apply(VeskHalBusLock* lock, VeskHalBusLockEvent event);

// Handles a shared event of the bus whose lock is `lock` and returns true; false for an event of
// the bus's own. `current_handle` is the bus's record of its holder, cleared at Init.
template <typename Handle>
bool vesk_hal_bus_lock_event(VeskHalBusLock* lock, Handle** current_handle, uint8_t event) {
    if (event > VeskHalBusLockEventUnlock) return false;
    if (event == VeskHalBusLockEventInit) *current_handle = nullptr;
    vesk_hal_bus_lock_apply(lock, static_cast<VeskHalBusLockEvent>(event));
    return true;
}
