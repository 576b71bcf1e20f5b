// Invalidation: what is to be drawn again at the display's next refresh.
#pragma once

#include "lv_area.h"
#include "lv_types.h"

// The object's area (as far as its ancestors show it) is drawn again; nothing for a hidden
// object or one outside its display.
void lv_obj_invalidate(const lv_obj_t* obj);
// A part of the object's area (display coordinates).
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
