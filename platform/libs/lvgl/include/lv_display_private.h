// The display record.
#pragma once

#include "lv_display.h"
#include "lv_event_private.h"

struct lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    // Grown by one with each lv_display_add_screen and shrunk by lv_display_remove_screen;
    // screen_cnt entries are valid.
    lv_obj_t** screens;  // in creation order
    uint32_t screen_cnt;
    // Each layer pointer becomes null when its screen is removed.
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    lv_event_list_t event_list;
    void* user_data;
};
