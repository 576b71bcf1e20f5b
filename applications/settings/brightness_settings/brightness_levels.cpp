/*
 * Converts between the 0..100 level and an output's value inside [min, max], and formats the back
 * display's value for the menu.
 */
#include "brightness_levels.h"

#include <stdio.h>

const BrightnessRange brightness_range_back = {5, 100};
const BrightnessRange brightness_range_front = {25, 100};
const BrightnessRange brightness_range_lights = {1, 100};

uint8_t brightness_from_model(uint8_t level, uint8_t min, uint8_t max) {
    if (level > 100) level = 100;
    if (max < min) max = min;
    // Level 40 on the front range 25..100 gives 25 + 40 x 75 / 100 = 55.
    return static_cast<uint8_t>(min + level * (max - min) / 100);
}

uint8_t brightness_to_model(uint8_t value, uint8_t min, uint8_t max) {
    // For an empty range, any value at or above max reads as 100 and anything else as 0.
    if (max <= min) return value >= max ? 100 : 0;
    if (value < min) value = min;
    const unsigned span = max - min;
    const unsigned x = value >= max ? span : static_cast<unsigned>(value - min);
    const unsigned r = x * 100 / span;
    // Back value 55 on 5..100: x 50, span 95, r 52, rounded up to 55.
    return static_cast<uint8_t>((r + 4) / 5 * 5);
}

void brightness_format(uint8_t back_value, char* out, size_t out_size) {
    if (back_value == BRIGHTNESS_AUTO) {
        snprintf(out, out_size, "Auto");
        return;
    }
    snprintf(out, out_size, "%u%%",
             static_cast<unsigned>(brightness_to_model(back_value, brightness_range_back.min,
                                                       brightness_range_back.max)));
}
