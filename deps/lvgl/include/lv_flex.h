// The flex layout: the container's children that the layout positions (lv_obj_is_layout_positioned)
// in one track along the flow, in child order (reversed by the REVERSE flows), with the gap
// pad_column (rows) or pad_row (columns) between them and their margins around them.
//
// - Main axis: the free space goes first to the children with a flex grow, in proportion
//   (within their min/max sizes); what is left places the track by the main place (START, END,
//   CENTER, or SPACE_EVENLY / SPACE_AROUND / SPACE_BETWEEN spreading it between the children; a
//   single child is centred by these three).
// - Cross axis: the track is as wide as the container's content (as its widest child where the
//   container follows its content), placed by the track place; each child is placed in it by the
//   cross place.
// - translate_x/y move a child after the layout placed it.
// The wrap flows are laid out as one track.
#pragma once

#include <stdint.h>

#include "lv_layout.h"
#include "lv_types.h"

// The flow, and the flex layout for the container.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
