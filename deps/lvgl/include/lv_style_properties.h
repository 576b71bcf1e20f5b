// The style properties: one row each, from which the property ids, their flags and default
// values, and every setter and getter (lv_style_set_<name>, lv_obj_set_style_<name>,
// lv_obj_get_style_<name>) are generated.
//
// Columns of a row: name, ID (LV_STYLE_<ID>), the id's value (LVGL 9.2's, so that property ids
// written as numbers, for instance in saved or generated styles, mean the same property), the
// value's type, the member of lv_style_value_t that holds it, flags, default value.
//
// The default of width and height is the object class's width_def and height_def instead.
#pragma once

// clang-format off
#define LV_STYLE_PROPERTIES(P) \
    /* Size and position */ \
    P(width,             WIDTH,               1, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(min_width,         MIN_WIDTH,           4, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(max_width,         MAX_WIDTH,           5, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_COORD_MAX) \
    P(height,            HEIGHT,              2, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(min_height,        MIN_HEIGHT,          6, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(max_height,        MAX_HEIGHT,          7, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_COORD_MAX) \
    P(x,                 X,                   8, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(y,                 Y,                   9, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(align,             ALIGN,              10, lv_align_t,           num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_ALIGN_DEFAULT) \
    P(translate_x,       TRANSLATE_X,       106, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, 0) \
    P(translate_y,       TRANSLATE_Y,       107, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, 0) \
    /* Padding and margins */ \
    P(pad_top,           PAD_TOP,            16, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_bottom,        PAD_BOTTOM,         17, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_left,          PAD_LEFT,           18, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_right,         PAD_RIGHT,          19, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_row,           PAD_ROW,            20, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_column,        PAD_COLUMN,         21, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_top,        MARGIN_TOP,         24, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_bottom,     MARGIN_BOTTOM,      25, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_left,       MARGIN_LEFT,        26, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_right,      MARGIN_RIGHT,       27, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    /* Layout */ \
    P(layout,            LAYOUT,             22, uint16_t,             num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_LAYOUT_NONE) \
    P(flex_flow,         FLEX_FLOW,         125, lv_flex_flow_t,       num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_FLOW_ROW) \
    P(flex_main_place,   FLEX_MAIN_PLACE,   126, lv_flex_align_t,      num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_ALIGN_START) \
    P(flex_cross_place,  FLEX_CROSS_PLACE,  127, lv_flex_align_t,      num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_ALIGN_START) \
    P(flex_track_place,  FLEX_TRACK_PLACE,  128, lv_flex_align_t,      num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_ALIGN_START) \
    P(flex_grow,         FLEX_GROW,         129, uint8_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    /* Background */ \
    P(bg_color,          BG_COLOR,           28, lv_color_t,           color, 0,                                                                          lv_color_white()) \
    P(bg_opa,            BG_OPA,             29, lv_opa_t,             num,   0,                                                                          LV_OPA_TRANSP) \
    P(bg_grad_color,     BG_GRAD_COLOR,      35, lv_color_t,           color, 0,                                                                          lv_color_black()) \
    P(bg_grad_dir,       BG_GRAD_DIR,        32, lv_grad_dir_t,        num,   0,                                                                          LV_GRAD_DIR_NONE) \
    P(bg_main_stop,      BG_MAIN_STOP,       33, int32_t,              num,   0,                                                                          0) \
    P(bg_grad_stop,      BG_GRAD_STOP,       34, int32_t,              num,   0,                                                                          255) \
    P(bg_grad,           BG_GRAD,            38, const lv_grad_dsc_t*, ptr,   0,                                                                          nullptr) \
    /* Shape */ \
    P(radius,            RADIUS,             12, int32_t,              num,   0,                                                                          0) \
    P(clip_corner,       CLIP_CORNER,        45, bool,                 num,   LV_STYLE_PROP_FLAG_LAYER_UPDATE,                                            false) \
    P(border_color,      BORDER_COLOR,       49, lv_color_t,           color, 0,                                                                          lv_color_black()) \
    P(border_opa,        BORDER_OPA,         50, lv_opa_t,             num,   0,                                                                          LV_OPA_COVER) \
    P(border_width,      BORDER_WIDTH,       48, int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(border_side,       BORDER_SIDE,        52, lv_border_side_t,     num,   0,                                                                          LV_BORDER_SIDE_FULL) \
    /* Text */ \
    P(text_color,        TEXT_COLOR,         88, lv_color_t,           color, LV_STYLE_PROP_FLAG_INHERITABLE,                                             lv_color_black()) \
    P(text_opa,          TEXT_OPA,           89, lv_opa_t,             num,   LV_STYLE_PROP_FLAG_INHERITABLE,                                             LV_OPA_COVER) \
    P(text_font,         TEXT_FONT,          90, const lv_font_t*,     ptr,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          LV_FONT_DEFAULT) \
    P(text_letter_space, TEXT_LETTER_SPACE,  91, int32_t,              num,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          0) \
    P(text_line_space,   TEXT_LINE_SPACE,    92, int32_t,              num,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          0) \
    P(text_align,        TEXT_ALIGN,         94, lv_text_align_t,      num,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          LV_TEXT_ALIGN_AUTO) \
    /* Image */ \
    P(image_opa,         IMAGE_OPA,          68, lv_opa_t,             num,   0,                                                                          LV_OPA_COVER) \
    P(image_recolor,     IMAGE_RECOLOR,      69, lv_color_t,           color, 0,                                                                          lv_color_black()) \
    P(image_recolor_opa, IMAGE_RECOLOR_OPA,  70, lv_opa_t,             num,   0,                                                                          LV_OPA_TRANSP) \
    /* The whole object */ \
    P(opa,               OPA,                95, lv_opa_t,             num,   LV_STYLE_PROP_FLAG_LAYER_UPDATE,                                            LV_OPA_COVER) \
    P(blend_mode,        BLEND_MODE,        103, lv_blend_mode_t,      num,   LV_STYLE_PROP_FLAG_LAYER_UPDATE,                                            LV_BLEND_MODE_NORMAL) \
    P(anim_duration,     ANIM_DURATION,     100, uint32_t,             num,   0,                                                                          0)
// clang-format on
