/*
 * Prints the power readings as the seven-line info page. Each voltage and current reading is
 * divided by 1000 and printed with two decimals, so a battery reading of 4123 shows as "4.12V".
 * The temperature is passed in already converted to degrees.
 */
#include "power_info_text.h"

#include <stdio.h>

#include <vesk/core/check.h>

void power_info_text(const PowerInfo* info, float battery_celsius, char* out, size_t out_size) {
    vesk_check(info != nullptr && out != nullptr && out_size > 0);
    // snprintf cuts at out_size and still ends the text with a terminator, which is why out_size
    // must be above zero.
    snprintf(out, out_size,
             "#888888 Battery level:# %u%%\n"
             "#888888 State:# %s\n"
             "#888888 Battery volt:# %.2fV\n"
             "#888888 Battery curr:# %.2fA\n"
             "#888888 Battery temp:# %.1fC\n"
             "#888888 USB volt:# %.2fV\n"
             "#888888 USB current:# %.2fA\n",
             static_cast<unsigned>(info->charge), info->is_charging ? "Charging" : "Discharging",
             static_cast<double>(info->voltage_battery) / 1000.0,
             static_cast<double>(info->current_battery) / 1000.0,
             static_cast<double>(battery_celsius), static_cast<double>(info->voltage_usb) / 1000.0,
             static_cast<double>(info->current_usb) / 1000.0);
}
