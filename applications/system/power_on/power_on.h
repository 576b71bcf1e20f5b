// The power-on application (the system table's row "Power On", application id "power_on").
#pragma once

#include <stdint.h>

// How long the first-run screen waits for Start before it powers the device off.
inline constexpr uint32_t kPowerOnIdlePowerOffMs = 900000;

int32_t power_on_app(void* context);
