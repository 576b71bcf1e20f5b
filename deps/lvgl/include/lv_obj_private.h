// The object record, for the classes that extend it: an instance of a class begins with an
// lv_obj_t (or with its base class's instance), followed by the class's own fields.
#pragma once

#include "lv_area.h"
#include "lv_event_private.h"
#include "lv_obj.h"
#include "lv_style.h"

// One style of an object, with its selector. Local values live in a style of their own per
// selector (is_local), which the object owns.
typedef struct {
    const lv_style_t* style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
} lv_obj_style_t;

struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles;  // local values first, then the added styles, the last added first
    uint32_t style_cnt;
    lv_event_list_t event_list;
    void* user_data;
    lv_area_t coords;  // on the display, both corners included
    lv_obj_flag_t flags;
    lv_state_t state;
    lv_point_t scroll;            // how far the content is scrolled: right (x) and down (y)
    lv_group_t* group_p;          // the focus group the object is in, or null
    lv_area_t size_reported;      // the coordinates before the size change to report
    lv_point_t pos_reported;      // the position in the parent before the move to report
    uint16_t layout_inv : 1;      // the object's layout is to be computed again
    uint16_t scr_layout_inv : 1;  // (screens) a layout below is to be computed again
    uint16_t is_deleting : 1;
    uint16_t size_change_pending : 1;  // SIZE_CHANGED is due after the layout update
    uint16_t pos_change_pending : 1;   // the parent's CHILD_CHANGED is due for a move
    uint16_t scrollbar_mode : 2;       // lv_scrollbar_mode_t
    uint16_t scroll_snap_x : 2;        // lv_scroll_snap_t
    uint16_t scroll_snap_y : 2;
    uint16_t scroll_dir : 4;  // lv_dir_t
};
