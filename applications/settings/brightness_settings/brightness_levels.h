// The brightness application's level (0..100 percent in steps of 5) and the brightness of one
// output, which uses only part of its 0..100 range: the level spreads over [min, max].
#pragma once

#include <stddef.h>
#include <stdint.h>

// Each output's brightness value for the automatic mode.
#define BRIGHTNESS_AUTO 255

typedef struct {
    uint8_t min;
    uint8_t max;
} BrightnessRange;

extern const BrightnessRange brightness_range_back;    // 5..100
extern const BrightnessRange brightness_range_front;   // 25..100
extern const BrightnessRange brightness_range_lights;  // 1..100

// min + level x (max - min) / 100; a level above 100 counts as 100.
uint8_t brightness_from_model(uint8_t level, uint8_t min, uint8_t max);
// The level an output's value stands for, rounded up to a multiple of 5; values outside
// [min, max] count as the nearest end.
uint8_t brightness_to_model(uint8_t value, uint8_t min, uint8_t max);
// The settings menu's extra text for the back display's value: "Auto" or "<level>%".
void brightness_format(uint8_t back_value, char* out, size_t out_size);
