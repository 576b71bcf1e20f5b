// Coordinates: points, areas, the special size values (percentages, size-content) and the
// alignments.
#pragma once

#include <stdint.h>

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Both corners included: x1..x2 and y1..y2.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

// Directions, combinable.
typedef enum {
    // Each direction is one bit, so the combined values are ORs and a direction is tested with a
    // bitwise AND.
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = 1 << 0,
    LV_DIR_RIGHT = 1 << 1,
    LV_DIR_TOP = 1 << 2,
    LV_DIR_BOTTOM = 1 << 3,
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

// Corners are inclusive, hence the +1: x1 = 10, x2 = 19 gives 10 pixels; x2 = x1 - 1 gives 0.
inline int32_t lv_area_get_width(const lv_area_t* area) {
    return area->x2 - area->x1 + 1;
}
inline int32_t lv_area_get_height(const lv_area_t* area) {
    return area->y2 - area->y1 + 1;
}

// A coordinate is a plain number of pixels, or a special value (a percentage or size-content)
// marked in bits 29 and 30.
inline constexpr int32_t LV_COORD_TYPE_SHIFT = 29;
// Bits 29 and 30 give the type: 00 a pixel count, 01 a special value, 11 a negative pixel count,
// whose two's-complement high bits are all set.
inline constexpr int32_t LV_COORD_TYPE_MASK = 3 << LV_COORD_TYPE_SHIFT;
inline constexpr int32_t LV_COORD_TYPE_PX = 0 << LV_COORD_TYPE_SHIFT;
inline constexpr int32_t LV_COORD_TYPE_SPEC = 1 << LV_COORD_TYPE_SHIFT;
inline constexpr int32_t LV_COORD_TYPE_PX_NEG = 3 << LV_COORD_TYPE_SHIFT;

// 2^29 - 1 = 536870911, the largest count below the type bits; LV_COORD_MIN mirrors it.
inline constexpr int32_t LV_COORD_MAX = (1 << LV_COORD_TYPE_SHIFT) - 1;
inline constexpr int32_t LV_COORD_MIN = -LV_COORD_MAX;

constexpr int32_t LV_COORD_SET_SPEC(int32_t x) {
    return x | LV_COORD_TYPE_SPEC;
}
constexpr int32_t LV_COORD_PLAIN(int32_t x) {
    return x & ~LV_COORD_TYPE_MASK;
}
constexpr bool LV_COORD_IS_SPEC(int32_t x) {
    return (x & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC;
}
// Both pixel type codes count, so negative pixel values are plain coordinates too.
constexpr bool LV_COORD_IS_PX(int32_t x) {
    return (x & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_PX ||
           (x & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_PX_NEG;
}

// The size of an object's content.
inline constexpr int32_t LV_SIZE_CONTENT = LV_COORD_SET_SPEC(LV_COORD_MAX);

// Percentages of the parent (negative ones too), stored below the size-content value.
inline constexpr int32_t LV_PCT_STORED_MAX = LV_COORD_MAX - 1;
// 268435455: non-negative percentages are stored as themselves up to this, negative ones above it.
inline constexpr int32_t LV_PCT_POS_MAX = LV_PCT_STORED_MAX / 2;

// Example: LV_PCT(50) stores 50, and LV_PCT(-20) stores 268435455 + 20 = 268435475. Values past
// +/-268435455 are clamped, so the largest stored value, 536870910, stays under size-content's.
constexpr int32_t LV_PCT(int32_t x) {
    return LV_COORD_SET_SPEC(x < 0 ? LV_PCT_POS_MAX - (x > -LV_PCT_POS_MAX ? x : -LV_PCT_POS_MAX)
                                   : (x < LV_PCT_POS_MAX ? x : LV_PCT_POS_MAX));
}
// The upper bound leaves out LV_SIZE_CONTENT, whose plain part is LV_COORD_MAX.
constexpr bool LV_COORD_IS_PCT(int32_t x) {
    return LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX;
}
constexpr int32_t LV_COORD_GET_PCT(int32_t x) {
    // Undoes LV_PCT: stored 268435475 gives 268435455 - 268435475 = -20.
    return LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x)
                                              : LV_COORD_PLAIN(x);
}
