// Scrolling: an object's children move by its scroll offset (floating children stay), so that the
// content beyond its content area comes into view; what lies outside the object is clipped
// (lv_obj_area_is_visible) unless it has LV_OBJ_FLAG_OVERFLOW_VISIBLE.
//
// The offsets count from the top-left: scroll y 10 shows the content 10 pixels further down.
// lv_obj_scroll_by moves the content by dx, dy (positive: right and down, so the offset
// decreases). Each scroll sends SCROLL_BEGIN, then SCROLL for each step and SCROLL_END. Animated
// scrolls (LV_ANIM_ON) pass their animation with SCROLL_BEGIN, before it starts: a callback may
// change it (a duration of 0 with no delay scrolls at once).
#pragma once

#include <stdint.h>

#include "lv_anim.h"
#include "lv_area.h"
#include "lv_types.h"

typedef enum {
    LV_SCROLLBAR_MODE_OFF,     // never shown
    LV_SCROLLBAR_MODE_ON,      // always shown
    LV_SCROLLBAR_MODE_ACTIVE,  // shown while scrolling
    LV_SCROLLBAR_MODE_AUTO,    // shown when the content is larger than the object (the default)
} lv_scrollbar_mode_t;

// Where scrolling to a child places it.
typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
// The directions the object may be scrolled to (LV_DIR_ALL by default).
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// How far the content reaches beyond the content area on each side (negative: it falls short).
int32_t lv_obj_get_scroll_top(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(const lv_obj_t* obj);

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// As lv_obj_scroll_by, limited so that the content stays within the object's scroll range.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// To the offsets, within the scroll range.
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
// Scrolls the parent so that the object is inside its content area (by the least distance, or
// to the parent's snap place); _recursive does so for every ancestor.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
// Whether a scroll animation of the object runs.
bool lv_obj_is_scrolling(const lv_obj_t* obj);

// Where the scroll bars go by the mode (an empty area, x2 < x1, for a bar not shown): along the
// right and bottom edges inside the scrollbar part's paddings, as thick as its width, as long as
// the visible share of the content, placed by the offset.
void lv_obj_get_scrollbar_area(const lv_obj_t* obj, lv_area_t* hor_area, lv_area_t* ver_area);

// Whether some of the area is inside the object and each of its ancestors (those with
// OVERFLOW_VISIBLE do not clip), none of them hidden; the area is clipped to that part.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);
