// The flex layout: a container of 100% x 100% of its parent whose children follow each other in
// a row or a column, each stretched across the flow when it is created (100% wide in a column,
// 100% high in a row). A null layout or child and an enumeration value out of range stop the
// system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef enum : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
} FlexLayoutType;

// The GUI library's flex places, in its order.
typedef enum : uint8_t {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

typedef struct {
    Widget base;
} FlexLayout;

// The class: "widget-flex-layout", 100% x 100%, stretching its new children.
extern const lv_obj_class_t flex_layout_lvgl_class;

FlexLayout* flex_layout_alloc(lv_obj_t* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);

// The gap between children: between rows of a column, between columns of a row.
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
// The children's place along the flow (main, up to SpaceBetween), across it within their track
// (cross, up to Center), and the track's place across the layout (track, up to SpaceBetween).
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track);
// The child's share of the free space along the flow; nothing when it is not this layout's child.
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
