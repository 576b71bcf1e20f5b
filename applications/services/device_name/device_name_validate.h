// The rule a device name follows (device_name.h): pure logic, also run on the device's processor.
#pragma once

#include <stddef.h>

#include <vesk/core/vesk_string.h>

// True when the `size` bytes of `name` make a valid name; otherwise false with the reason in
// `error` (unless null): "Name is empty", "Name exceeds 20 characters", "Disallowed character: C"
// or "Name can't consist of only spaces".
bool device_name_validate(const char* name, size_t size, VeskString* error);
