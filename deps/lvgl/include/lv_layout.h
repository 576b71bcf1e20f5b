// Layouts: the value of the `layout` style property, and the flex layout's values.
#pragma once

#include <stdint.h>

// Values of the `layout` style property; FLEX places children as lv_flex.h describes.
inline constexpr uint16_t LV_LAYOUT_NONE = 0;
inline constexpr uint16_t LV_LAYOUT_FLEX = 1;
inline constexpr uint16_t LV_LAYOUT_GRID = 2;

// Bits of a flex flow.
inline constexpr uint32_t LV_FLEX_COLUMN = 1 << 0;
// WRAP lets children start new tracks; REVERSE takes them in reverse child order; both combine
// with COLUMN.
inline constexpr uint32_t LV_FLEX_WRAP = 1 << 2;
inline constexpr uint32_t LV_FLEX_REVERSE = 1 << 3;

// Each flow is an OR of those bits, so each can be tested alone: COLUMN_WRAP_REVERSE is 1 | 4 | 8
// = 13.
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

// Used for the main, cross and track places; a lone child is centred by SPACE_EVENLY and
// SPACE_AROUND but stays at the start with SPACE_BETWEEN.
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;
