// The library's records, for code that extends it (object classes with their own instance
// fields, themes, and the library's own areas): the object, display, event and timer records.
#pragma once

#include "lv_display_private.h"
#include "lv_draw_layer.h"
#include "lv_draw_sw.h"
#include "lv_event_private.h"
#include "lv_label_private.h"
#include "lv_obj_private.h"
#include "lv_timer_private.h"
#include "lvgl.h"
