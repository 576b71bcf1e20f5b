// The canvas: an RGB888 drawing surface of a fixed size, sized to it, for pixels and lines
// written straight into its buffer and rectangles drawn by the GUI library.
//
// Rectangles are queued inside a drawing section (canvas_draw_begin ... canvas_draw_end;
// sections nest) and rendered into the buffer when the outermost section closes; pixels and
// lines are written at once and show when the outermost section closes (or at canvas_fill).
// The colours' alpha bytes are not used: both opacities are 255. Every call is made with the GUI
// lock held; a null canvas, a size of 0 or below, and a rectangle or an end outside a section stop
// the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <toolbox/color.h>

#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;
    lv_obj_t* canvas;         // shows draw_buf
    lv_draw_buf_t* draw_buf;  // RGB888, width x height, owned
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;    // the open section's drawing layer
    size_t draw_nested;  // open sections
} Canvas;

// The class: "widget-canvas", sized to its content.
extern const lv_obj_class_t canvas_lvgl_class;

// A black canvas of width x height pixels; fill and line white, line width 1.
Canvas* canvas_alloc(lv_obj_t* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);

// Opens a drawing section.
void canvas_draw_begin(Canvas* canvas);
// Closes one; the outermost renders the queued rectangles into the buffer, or, with none queued,
// only has the canvas drawn again.
void canvas_draw_end(Canvas* canvas);
// Queues a rectangle of width x height pixels at (x, y): square corners, a border in the line
// colour and width, and with `fill` a background in the fill colour.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill);
// Writes one pixel; a pixel outside the canvas is ignored.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
// Writes the pixels of the line from (x1, y1) to (x2, y2), both ends included, in the line
// colour (Bresenham's integer steps).
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Every pixel to the fill colour.
void canvas_fill(Canvas* canvas);
// Every pixel to black.
void canvas_clear(Canvas* canvas);
