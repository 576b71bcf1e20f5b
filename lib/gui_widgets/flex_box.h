// The flex box: a container, sized to its content, whose children follow each other in a row or
// a column once a flow is set. A null box and an enumeration value out of range stop the system,
// and so do the alignment and the spacing of a box that has no flow yet.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef enum : uint8_t {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
} FlexBoxFlow;

// Where the children go along and across the flow (the GUI library's flex places).
typedef enum : uint8_t {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
} FlexBoxAlign;

typedef struct {
    Widget base;
} FlexBox;

// The class: "widget-flex-box", sized to its content.
extern const lv_obj_class_t flex_box_lvgl_class;

// A box without a flow (not a flex layout yet).
FlexBox* flex_box_alloc(lv_obj_t* parent);
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);

// The flow; it makes the box a flex layout.
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
// The children's place along the flow (main) and across it (cross).
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
// The gap between children: between rows of a column, between columns of a row.
void flex_box_set_spacing(FlexBox* box, int32_t spacing);
