/*
 * Decides what the status lights' brightness setting allows and turns a setting plus a light level
 * into the value sent to the lights. An automatic setting maps the level to a percentage between
 * kAutoMin and kAutoMax, and the output divides the chosen percentage by 100.
 */
#include "status_lights_brightness.h"

namespace {

constexpr int kAutoMin = 5;
constexpr int kAutoMax = 90;

}  // namespace

bool status_lights_brightness_is_valid(int brightness) {
    return (brightness >= 0 && brightness <= kStatusLightsBrightnessMax) ||
           brightness == kStatusLightsBrightnessAuto;
}

uint8_t status_lights_brightness_clamp(int brightness) {
    if (status_lights_brightness_is_valid(brightness)) return static_cast<uint8_t>(brightness);
    // An invalid value is either negative, giving 0, or too large (101..254, or above 255), giving
    // 100. For example, 300 gives 100 and -3 gives 0.
    return brightness < 0 ? 0 : kStatusLightsBrightnessMax;
}

uint8_t status_lights_brightness_auto_percent(uint8_t level) {
    // Integer division truncates, so level 3 gives 255 / 10 = 25, plus 5, which is 30. Level 11
    // gives 93 + 5 = 98, which the upper clamp cuts to 90.
    const int percent = level * 85 / 10 + kAutoMin;
    return static_cast<uint8_t>(percent < kAutoMin   ? kAutoMin
                                : percent > kAutoMax ? kAutoMax
                                                     : percent);
}

float status_lights_brightness_output(uint8_t brightness, uint8_t level) {
    // In automatic mode the output never goes above 0.9, because the percentage is capped at
    // kAutoMax.
    const uint8_t percent = brightness == kStatusLightsBrightnessAuto
                                ? status_lights_brightness_auto_percent(level)
                                : brightness;
    // Divided rather than multiplied by 0.01, so that a percentage gives its nearest float
    // (40 gives 0.4f, where 40 x 0.01f rounds below it).
    return static_cast<float>(percent) / 100.0f;
}
