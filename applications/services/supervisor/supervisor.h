// The supervisor (thread "Supervisor", no record): full-screen warnings on the System layer of
// both displays whenever the device cannot work normally (no battery, a critical or low battery,
// missing or broken storage volumes, a dead co-processor link). The topmost warning is shown; most
// lock the input; the storage warnings offer a repair on Ok, confirmed by a long Ok; a critical
// battery that is not charged within 30 seconds switches the device off.
//
// It has no calls of its own: it follows the power service's and the intercom's events and the
// keys the GUI routes to its System-layer callback. Those arrive in other threads ("PowerSrv",
// "IntercomRxSrv", "Gui") and never wait there: the battery's state is kept as the newest state
// of each warning, the rest goes into the supervisor's queue without waiting (dropped and logged
// when it is full).
#pragma once

#include <stdint.h>

// Lower values are shown first.
typedef enum : uint8_t {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeMax = 7,
} SupervisorWarningType;

// The seconds a critical battery has before the device switches itself off.
inline constexpr uint32_t kSupervisorCriticalSeconds = 30;

// The service's entry (the service table's row "Supervisor"); never returns.
int32_t supervisor_start(void* context);
