/*
 * Turns GUI frames into the panel's packed form, and turns the brightness setting or a light level
 * into the controller's contrast. Nothing here keeps state, so the service and its tests can call
 * these functions in any order.
 */
#include "back_display_pixels.h"

#include <vesk/core/check.h>

namespace {

constexpr int kFixedTop = 100;
constexpr uint8_t kContrastMin = 1;
constexpr uint8_t kContrastMax = 118;
constexpr uint8_t kLevelMax = 10;

}  // namespace

void back_display_pack_frame(const uint8_t* frame, uint8_t* packed) {
    vesk_check(frame != nullptr && packed != nullptr);
    for (size_t i = 0; i < kBackDisplayPackedSize; ++i) {
        const uint8_t left = frame[2 * i];
        const uint8_t right = frame[2 * i + 1];
        // Even pixel 0xAB and odd pixel 0xCD give 0x0A | 0xC0 = 0xCA; the low nibbles of both are
        // dropped.
        packed[i] = static_cast<uint8_t>((left >> 4) | (right & 0xF0));
    }
}

uint8_t back_display_contrast_fixed(int brightness) {
    if (brightness < 0) brightness = 0;
    if (brightness > kFixedTop) brightness = kFixedTop;
    // Multiplying before dividing rounds down only once: 50 × 117 = 5850, / 100 = 58, + 1 = 59.
    return static_cast<uint8_t>(brightness * (kContrastMax - kContrastMin) / kFixedTop +
                                kContrastMin);
}

uint8_t back_display_contrast_auto(uint8_t level) {
    if (level > kLevelMax) level = kLevelMax;
    // The power by repeated products, in single precision as the device's FPU has it (no
    // mathematics library needed; the table's values are the same as with powf).
    float value = 7.1433773f;
    for (uint8_t i = 0; i < level; ++i) value *= 1.3242648f;
    uint8_t contrast = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
    if (contrast == 0) contrast = kContrastMin;
    if (contrast > kContrastMax) contrast = kContrastMax;
    return contrast;
}

uint8_t back_display_contrast(int brightness, uint8_t sensor_contrast) {
    if (brightness == kBackDisplayBrightnessAuto) return sensor_contrast;
    return back_display_contrast_fixed(brightness);
}
