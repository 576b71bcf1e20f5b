// The power service's client API, as far as other modules call it so far: the record "power",
// the reboot request and whether the battery can carry the device. The service itself (thread
// "PowerSrv") is not built yet; the service table runs its stand-in, and tests give the calls a
// double.
#pragma once

#include <stdint.h>

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum : uint8_t {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

// Reboots the device in the given way; blocking (a reboot that happens does not return).
void power_reboot(Power* power, PowerRebootMode mode);

// True once the battery has been found able to supply the device (the front display's matrix is
// started only then).
bool power_is_battery_ready(Power* power);
