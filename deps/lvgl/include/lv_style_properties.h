// The style properties: one row each, from which the property ids, their flags and default
// values, and every setter and getter (lv_style_set_<name>, lv_obj_set_style_<name>,
// lv_obj_get_style_<name>) are generated.
//
// Columns of a row: name, ID (LV_STYLE_<ID>), the value's type, the member of lv_style_value_t
// that holds it, flags, default value.
//
// The default of width and height is the object class's width_def and height_def instead.
#pragma once

// clang-format off
#define LV_STYLE_PROPERTIES(P) \
    /* Size and position */ \
    P(width,             WIDTH,             int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(min_width,         MIN_WIDTH,         int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(max_width,         MAX_WIDTH,         int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_COORD_MAX) \
    P(height,            HEIGHT,            int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(min_height,        MIN_HEIGHT,        int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(max_height,        MAX_HEIGHT,        int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_COORD_MAX) \
    P(x,                 X,                 int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(y,                 Y,                 int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(align,             ALIGN,             lv_align_t,           num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_ALIGN_DEFAULT) \
    P(translate_x,       TRANSLATE_X,       int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, 0) \
    P(translate_y,       TRANSLATE_Y,       int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, 0) \
    /* Padding and margins */ \
    P(pad_top,           PAD_TOP,           int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_bottom,        PAD_BOTTOM,        int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_left,          PAD_LEFT,          int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_right,         PAD_RIGHT,         int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_row,           PAD_ROW,           int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(pad_column,        PAD_COLUMN,        int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_top,        MARGIN_TOP,        int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_bottom,     MARGIN_BOTTOM,     int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_left,       MARGIN_LEFT,       int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(margin_right,      MARGIN_RIGHT,      int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    /* Layout */ \
    P(layout,            LAYOUT,            uint16_t,             num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_LAYOUT_NONE) \
    P(flex_flow,         FLEX_FLOW,         lv_flex_flow_t,       num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_FLOW_ROW) \
    P(flex_main_place,   FLEX_MAIN_PLACE,   lv_flex_align_t,      num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_ALIGN_START) \
    P(flex_cross_place,  FLEX_CROSS_PLACE,  lv_flex_align_t,      num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_ALIGN_START) \
    P(flex_track_place,  FLEX_TRACK_PLACE,  lv_flex_align_t,      num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           LV_FLEX_ALIGN_START) \
    P(flex_grow,         FLEX_GROW,         uint8_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    /* Background */ \
    P(bg_color,          BG_COLOR,          lv_color_t,           color, 0,                                                                          lv_color_white()) \
    P(bg_opa,            BG_OPA,            lv_opa_t,             num,   0,                                                                          LV_OPA_TRANSP) \
    P(bg_grad_color,     BG_GRAD_COLOR,     lv_color_t,           color, 0,                                                                          lv_color_black()) \
    P(bg_grad_dir,       BG_GRAD_DIR,       lv_grad_dir_t,        num,   0,                                                                          LV_GRAD_DIR_NONE) \
    P(bg_main_stop,      BG_MAIN_STOP,      int32_t,              num,   0,                                                                          0) \
    P(bg_grad_stop,      BG_GRAD_STOP,      int32_t,              num,   0,                                                                          255) \
    P(bg_grad,           BG_GRAD,           const lv_grad_dsc_t*, ptr,   0,                                                                          nullptr) \
    /* Shape */ \
    P(radius,            RADIUS,            int32_t,              num,   0,                                                                          0) \
    P(clip_corner,       CLIP_CORNER,       bool,                 num,   LV_STYLE_PROP_FLAG_LAYER_UPDATE,                                            false) \
    P(border_color,      BORDER_COLOR,      lv_color_t,           color, 0,                                                                          lv_color_black()) \
    P(border_opa,        BORDER_OPA,        lv_opa_t,             num,   0,                                                                          LV_OPA_COVER) \
    P(border_width,      BORDER_WIDTH,      int32_t,              num,   LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,                                           0) \
    P(border_side,       BORDER_SIDE,       lv_border_side_t,     num,   0,                                                                          LV_BORDER_SIDE_FULL) \
    /* Text */ \
    P(text_color,        TEXT_COLOR,        lv_color_t,           color, LV_STYLE_PROP_FLAG_INHERITABLE,                                             lv_color_black()) \
    P(text_opa,          TEXT_OPA,          lv_opa_t,             num,   LV_STYLE_PROP_FLAG_INHERITABLE,                                             LV_OPA_COVER) \
    P(text_font,         TEXT_FONT,         const lv_font_t*,     ptr,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          LV_FONT_DEFAULT) \
    P(text_letter_space, TEXT_LETTER_SPACE, int32_t,              num,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          0) \
    P(text_line_space,   TEXT_LINE_SPACE,   int32_t,              num,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          0) \
    P(text_align,        TEXT_ALIGN,        lv_text_align_t,      num,   LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE,          LV_TEXT_ALIGN_AUTO) \
    /* Image */ \
    P(image_opa,         IMAGE_OPA,         lv_opa_t,             num,   0,                                                                          LV_OPA_COVER) \
    P(image_recolor,     IMAGE_RECOLOR,     lv_color_t,           color, 0,                                                                          lv_color_black()) \
    P(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t,             num,   0,                                                                          LV_OPA_TRANSP) \
    /* The whole object */ \
    P(opa,               OPA,               lv_opa_t,             num,   LV_STYLE_PROP_FLAG_LAYER_UPDATE,                                            LV_OPA_COVER) \
    P(blend_mode,        BLEND_MODE,        lv_blend_mode_t,      num,   LV_STYLE_PROP_FLAG_LAYER_UPDATE,                                            LV_BLEND_MODE_NORMAL) \
    P(anim_duration,     ANIM_DURATION,     uint32_t,             num,   0,                                                                          0)
// clang-format on
