// The system settings' power-info page: the battery's and USB's readings as seven lines with the
// names in grey (the label's inline colours).
#pragma once

#include <stddef.h>

#include <power.h>

// Room for the seven lines at their widest.
constexpr size_t kPowerInfoTextSize = 320;

// `battery_celsius` is the battery's temperature in degrees; the text is cut to `out_size`.
void power_info_text(const PowerInfo* info, float battery_celsius, char* out, size_t out_size);
