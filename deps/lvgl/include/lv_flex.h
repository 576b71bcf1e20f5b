// The flex layout: the container's children that the layout positions (lv_obj_is_layout_positioned)
// in tracks along the flow, in child order (reversed by the REVERSE flows), with the gap
// pad_column (rows) or pad_row (columns) between the children of a track, pad_row (rows) or
// pad_column (columns) between the tracks, and the children's margins around them.
//
// - Tracks: one, or with the WRAP flows as many as it takes: a track ends before the child that
//   would not fit in the content size any more (a growing child counts with its minimum size) and
//   before a child with LV_OBJ_FLAG_FLEX_IN_NEW_TRACK; a track holds one child at least. A
//   container that follows its content along the flow does not wrap.
// - Main axis, in each track: the free space goes first to the children with a flex grow, in
//   proportion (within their min/max sizes); what is left places the track's children by the
//   main place (START, END, CENTER, or SPACE_EVENLY / SPACE_AROUND / SPACE_BETWEEN spreading it
//   between them; a lone child is centred by SPACE_EVENLY and SPACE_AROUND and stays at the
//   start with SPACE_BETWEEN).
// - Cross axis: a track is as thick as its thickest child (with margins); the tracks are placed
//   across the content by the track place (as the main place places children; across a container
//   that follows its content they just follow each other) and each child within its track by the
//   cross place.
// - translate_x/y move a child after the layout placed it.
#pragma once

#include <stdint.h>

#include "lv_layout.h"
#include "lv_types.h"

// The flow, or the places, and the flex layout for the container.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
