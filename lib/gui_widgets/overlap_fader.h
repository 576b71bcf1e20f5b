// The overlap fader: a black gradient placed just outside a widget, opaque next to it and
// transparent at its far edge, so that what scrolls past the widget's edge fades out. It stays
// out of its parent's layout; its size is the caller's (widget_set_width and friends). Every
// call is made with the GUI lock held; a null fader or target and a side out of range stop the
// system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef enum : uint8_t {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
} OverlapFaderSide;

typedef struct {
    Widget base;
    lv_grad_dsc_t gradient_dscriptor;  // the background's, set by overlap_fader_align_to
} OverlapFader;

// The class: "overlap-fader", 100% x 100%.
extern const lv_obj_class_t overlap_fader_lvgl_class;

OverlapFader* overlap_fader_alloc(lv_obj_t* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);

// Places the fader against the target's side (no offset) with its gradient fading away from it.
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
