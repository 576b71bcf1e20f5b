// The status lights' brightness: the setting (a percentage 0..100, or automatic from the light
// level), the percentage the automatic mode gives for a level, and what the lights are sent.
// Pure logic.
#pragma once

#include <stdint.h>

// The setting's value for "automatic from the light level".
constexpr uint8_t kStatusLightsBrightnessAuto = 255;
constexpr uint8_t kStatusLightsBrightnessMax = 100;

// Whether `brightness` is a setting (0..100 or automatic).
bool status_lights_brightness_is_valid(int brightness);
// A stored setting made valid: below 0 gives 0, 101..254 and above 255 give 100.
uint8_t status_lights_brightness_clamp(int brightness);
// The automatic percentage for light level `level`: floor(level x 85 / 10) + 5, within 5..90
// (level 0 gives 5, 5 gives 47, 10 gives 90).
uint8_t status_lights_brightness_auto_percent(uint8_t level);
// The brightness the lights are sent (0.0..1.0) for the setting at light level `level`.
float status_lights_brightness_output(uint8_t brightness, uint8_t level);
