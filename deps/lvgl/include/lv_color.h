// Colours and opacities: 24-bit RGB colours as the RGB888 format stores them (blue, green, red).
#pragma once

#include <stdint.h>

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

// Pixel formats of display buffers, draw layers and images, with the library's values.
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0x00,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,  // one byte of luminance
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,    // bytes blue, green, red
    LV_COLOR_FORMAT_ARGB8888 = 0x10,  // bytes blue, green, red, alpha
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
} lv_color_format_t;

// Bytes per pixel of the formats the renderer draws into (0 for the others).
constexpr uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
            return 1;
        case LV_COLOR_FORMAT_RGB565:
            return 2;
        case LV_COLOR_FORMAT_RGB888:
            return 3;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            return 4;
        default:
            return 0;
    }
}

// A colour with its opacity (bytes blue, green, red, alpha: the ARGB8888 pixel).
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

// The luminance of a colour, the one rule by which every colour becomes grey on an L8 display:
// (77 R + 150 G + 29 B) / 256 (the weights sum to 256, so white stays 255).
constexpr uint8_t lv_color_luminance(lv_color_t c) {
    return static_cast<uint8_t>((77u * c.red + 150u * c.green + 29u * c.blue) >> 8);
}

// fg at mix = 255, bg at mix = 0, rounded.
constexpr lv_color_t lv_color_mix(lv_color_t fg, lv_color_t bg, uint8_t mix) {
    const auto channel = [mix](uint8_t f, uint8_t b) {
        return static_cast<uint8_t>(
            (static_cast<uint32_t>(f) * mix + static_cast<uint32_t>(b) * (255u - mix) + 127u) /
            255u);
    };
    return {channel(fg.blue, bg.blue), channel(fg.green, bg.green), channel(fg.red, bg.red)};
}

// Towards black by lvl (0: unchanged, 255: black).
constexpr lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) {
    return lv_color_mix(lv_color_black(), c, lvl);
}
