// Styles: sets of property values that objects take for a part in a state.
//
// An lv_style_t is initialised with lv_style_init, filled with lv_style_set_<property> and added
// to objects with lv_obj_add_style (lv_obj_style.h); it must live as long as an object uses it.
// The properties and their defaults are the rows of lv_style_properties.h.
#pragma once

#include <stdint.h>

#include "lv_area.h"
#include "lv_color.h"
#include "lv_conf.h"
#include "lv_layout.h"
#include "lv_style_properties.h"
#include "lv_types.h"

// Parts of an object, in bits 16..23 of a selector.
typedef uint32_t lv_part_t;
inline constexpr lv_part_t LV_PART_MAIN = 0x000000;
inline constexpr lv_part_t LV_PART_SCROLLBAR = 0x010000;
inline constexpr lv_part_t LV_PART_INDICATOR = 0x020000;
inline constexpr lv_part_t LV_PART_KNOB = 0x030000;
inline constexpr lv_part_t LV_PART_SELECTED = 0x040000;
inline constexpr lv_part_t LV_PART_ITEMS = 0x050000;
inline constexpr lv_part_t LV_PART_CURSOR = 0x060000;
inline constexpr lv_part_t LV_PART_CUSTOM_FIRST = 0x080000;
inline constexpr lv_part_t LV_PART_ANY = 0x0F0000;

// States of an object, in bits 0..15 of a selector. When several styles of a part apply, the
// one for the greater state value wins (DISABLED over PRESSED over ... over FOCUSED over
// DEFAULT); a style for exactly the object's state wins at once.
typedef uint16_t lv_state_t;
inline constexpr lv_state_t LV_STATE_DEFAULT = 0x0000;
inline constexpr lv_state_t LV_STATE_CHECKED = 0x0001;
inline constexpr lv_state_t LV_STATE_FOCUSED = 0x0002;
inline constexpr lv_state_t LV_STATE_FOCUS_KEY = 0x0004;
inline constexpr lv_state_t LV_STATE_EDITED = 0x0008;
inline constexpr lv_state_t LV_STATE_HOVERED = 0x0010;
inline constexpr lv_state_t LV_STATE_PRESSED = 0x0020;
inline constexpr lv_state_t LV_STATE_SCROLLED = 0x0040;
inline constexpr lv_state_t LV_STATE_DISABLED = 0x0080;
inline constexpr lv_state_t LV_STATE_USER_1 = 0x1000;
inline constexpr lv_state_t LV_STATE_USER_2 = 0x2000;
inline constexpr lv_state_t LV_STATE_USER_3 = 0x4000;
inline constexpr lv_state_t LV_STATE_USER_4 = 0x8000;
inline constexpr lv_state_t LV_STATE_ANY = 0xFFFF;

// A part or-ed with a state (0: the main part in the default state).
typedef uint32_t lv_style_selector_t;

constexpr lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}
constexpr lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return static_cast<lv_state_t>(selector & 0xFFFF);
}

// Values of properties.
typedef enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
} lv_grad_dir_t;

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

inline constexpr uint32_t LV_GRADIENT_MAX_STOPS = 2;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;  // position, 0..255
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir;
} lv_grad_dsc_t;

typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

// Property ids, from the table, with LVGL's values: the ids of the properties this library leaves
// out stay unused, and LV_STYLE_LAST_BUILT_IN_PROP is LVGL's too.
typedef uint8_t lv_style_prop_t;
#define LV_STYLE_PROPERTY_ID(name, ID, id, type, member, flags, default_value) LV_STYLE_##ID = id,
enum : lv_style_prop_t {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_PROPERTIES(LV_STYLE_PROPERTY_ID) LV_STYLE_LAST_BUILT_IN_PROP = 140,
    LV_STYLE_NUM_BUILT_IN_PROPS = LV_STYLE_LAST_BUILT_IN_PROP + 1,
    LV_STYLE_PROP_ANY = 0xFF,
};
#undef LV_STYLE_PROPERTY_ID

// What a change of a property touches.
inline constexpr uint8_t LV_STYLE_PROP_FLAG_NONE = 0;
inline constexpr uint8_t LV_STYLE_PROP_FLAG_INHERITABLE = 1 << 0;  // children take the value
inline constexpr uint8_t LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE = 1 << 1;
inline constexpr uint8_t LV_STYLE_PROP_FLAG_LAYOUT_UPDATE = 1 << 2;  // sizes or positions
inline constexpr uint8_t LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE = 1 << 3;
inline constexpr uint8_t LV_STYLE_PROP_FLAG_LAYER_UPDATE = 1 << 4;  // drawn through a layer
inline constexpr uint8_t LV_STYLE_PROP_FLAG_TRANSFORM = 1 << 5;
inline constexpr uint8_t LV_STYLE_PROP_FLAG_ALL = 0x3F;

typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

struct lv_style_t {
    lv_style_const_prop_t* props;
    uint8_t prop_cnt;
};

void lv_style_init(lv_style_t* style);
// Forgets every value (and frees their memory); the style is empty again.
void lv_style_reset(lv_style_t* style);
// prop must be one of the table's (the library stops at another).
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop,
                                 lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);

// The table's default and flags of a property (zero for an id the table has not; every flag for
// LV_STYLE_PROP_ANY).
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
uint8_t lv_style_prop_get_flags(lv_style_prop_t prop);
inline bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    return (lv_style_prop_get_flags(prop) & flag) != 0;
}

// lv_style_set_<name>(style, value), one per row of the table.
#define LV_STYLE_SETTER(name, ID, id, type, member, flags, default_value) \
    inline void lv_style_set_##name(lv_style_t* style, type value) {      \
        lv_style_value_t v{};                                             \
        v.member = value;                                                 \
        lv_style_set_prop(style, LV_STYLE_##ID, v);                       \
    }
LV_STYLE_PROPERTIES(LV_STYLE_SETTER)
#undef LV_STYLE_SETTER

// Several properties at once.
inline void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
inline void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
inline void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
inline void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}
inline void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
inline void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
inline void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
inline void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}
