// The back display's frames and contrast: pure logic, shared by the service and its tests.
//
// A frame from the GUI is 160×80 grey pixels of one byte each, rows from the top. The panel takes
// 4 bits a pixel: byte i of a packed frame holds pixel 2i in its low nibble and pixel 2i+1 in its
// high nibble, each the top 4 bits of the pixel's grey value.
//
// The controller's contrast comes from the brightness setting: a fixed percentage, or automatic
// (kBackDisplayBrightnessAuto) from the light level of the light sensor service (0..10).
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kBackDisplayWidth = 160;
constexpr uint32_t kBackDisplayHeight = 80;
constexpr size_t kBackDisplayFrameSize = kBackDisplayWidth * kBackDisplayHeight;  // 12,800
constexpr size_t kBackDisplayPackedSize = kBackDisplayFrameSize / 2;              // 6400

// The setting that follows the light level.
constexpr int kBackDisplayBrightnessAuto = 255;

// Packs a frame of kBackDisplayFrameSize bytes into kBackDisplayPackedSize bytes.
void back_display_pack_frame(const uint8_t* frame, uint8_t* packed);

// The contrast of a fixed setting: floor(b × 117 / 100) + 1 with b taken into 0..100, so 0 → 1,
// 50 → 59 and 100 (or more) → 118. A negative setting (an edited file) counts as 0.
uint8_t back_display_contrast_fixed(int brightness);

// The automatic contrast of light level `level` (above 10 taken as 10): trunc(7.1433773 ×
// 1.3242648^level) in single precision, its low 8 bits, 0 made 1 and capped at 118; levels 0..10
// give 7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118.
uint8_t back_display_contrast_auto(uint8_t level);

// The contrast to apply: the automatic one while the setting is kBackDisplayBrightnessAuto,
// otherwise the fixed one.
uint8_t back_display_contrast(int brightness, uint8_t sensor_contrast);
