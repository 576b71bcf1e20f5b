// The device information: the firmware's build record, the USB MAC, the chip's unique id and the
// four OTP identity records, as key/value properties (the device-information command lists them).
#pragma once

#include <stdint.h>

#include <toolbox/property.h>

// Emits every property through property_value_out (toolbox/property.h) to `callback`, with
// `context`; keys are their words joined by `separator` (callers pass '_': "u5_firmware_commit",
// "u5_otp1_valid", ...). The order is fixed: the build record, "u5_usb_mac", "u5_hardware_uid",
// then records 1 to 4; only the final property, "u5_otp4_otp2_sig", has `last` set. Values of a
// blank or foreign record are "false", zeros, the fallbacks and "null".
void vesk_hal_info_get(PropertyValueCallback callback, char separator, void* context);

// The version of this information's layout: 0.0.
void vesk_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
