// The library's basic types: the result of a call and the names of its objects.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum {
    LV_RESULT_INVALID = 0,  // the object was deleted, or the call failed
    LV_RESULT_OK,
} lv_result_t;

typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_theme_t lv_theme_t;
typedef struct lv_font_t lv_font_t;
typedef struct lv_timer_t lv_timer_t;
typedef struct lv_anim_t lv_anim_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_event_dsc_t lv_event_dsc_t;
typedef struct lv_style_t lv_style_t;
typedef struct lv_group_t lv_group_t;
