// Colours and opacities: 24-bit RGB colours as the RGB888 format stores them (blue, green, red).
#pragma once

#include <stdint.h>

// Opacity from 0 (transparent) to 255 (cover); each LV_OPA_N is N percent of 255 rounded down,
// e.g. 50 gives 127.5, stored as 127.
typedef uint8_t lv_opa_t;

inline constexpr lv_opa_t LV_OPA_TRANSP = 0;
inline constexpr lv_opa_t LV_OPA_0 = 0;
inline constexpr lv_opa_t LV_OPA_10 = 25;
inline constexpr lv_opa_t LV_OPA_20 = 51;
inline constexpr lv_opa_t LV_OPA_30 = 76;
inline constexpr lv_opa_t LV_OPA_40 = 102;
inline constexpr lv_opa_t LV_OPA_50 = 127;
inline constexpr lv_opa_t LV_OPA_60 = 153;
inline constexpr lv_opa_t LV_OPA_70 = 178;
inline constexpr lv_opa_t LV_OPA_80 = 204;
inline constexpr lv_opa_t LV_OPA_90 = 229;
inline constexpr lv_opa_t LV_OPA_100 = 255;
inline constexpr lv_opa_t LV_OPA_COVER = 255;

// Fields are in blue, green, red order to match RGB888 bytes; build values with lv_color_make,
// which takes red, green, blue.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

constexpr lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    return {b, g, r};
}

// 0xRRGGBB.
constexpr lv_color_t lv_color_hex(uint32_t c) {
    // Each cast keeps the low byte of its shift, e.g. 0x336699 gives red 0x33, green 0x66, blue
    // 0x99.
    return lv_color_make(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                         static_cast<uint8_t>(c));
}

constexpr lv_color_t lv_color_white() {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
constexpr lv_color_t lv_color_black() {
    return lv_color_make(0x00, 0x00, 0x00);
}

constexpr bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
