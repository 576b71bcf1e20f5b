// The canvas: a draw buffer of its own shown by a canvas of the GUI library.
#include "canvas.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

// Opaque white is the starting fill and line colour.
constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};

// The alpha byte is dropped here; how transparent the drawing is comes from the separate opacity
// fields.
lv_color_t lv_color_of(Color color) {
    return lv_color_make(color.red, color.green, color.blue);
}

Canvas* as_canvas(lv_obj_t* obj) {
    return reinterpret_cast<Canvas*>(obj);
}

void canvas_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = as_canvas(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = kWhite;
    canvas->line_color = kWhite;
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

// The canvas child is gone already (children go first); its buffer is the widget's.
void canvas_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_draw_buf_destroy(as_canvas(obj)->draw_buf);
}

}  // namespace

constinit const lv_obj_class_t canvas_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-canvas", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
                        sizeof(Canvas), canvas_lvgl_constructor, canvas_lvgl_destructor);

// Stride 0 lets LVGL choose the buffer's row stride. canvas_draw_pixel therefore reads
// header.stride instead of assuming width x 3.
Canvas* canvas_alloc(lv_obj_t* parent, int32_t width, int32_t height) {
    vesk_check(width > 0 && height > 0);
    Canvas* canvas = widget_module_create<Canvas>(&canvas_lvgl_class, parent);
    canvas->draw_buf = lv_draw_buf_create(static_cast<uint32_t>(width),
                                          static_cast<uint32_t>(height), LV_COLOR_FORMAT_RGB888, 0);
    vesk_check(canvas->draw_buf != nullptr);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    vesk_check(canvas);
    lv_obj_delete(&canvas->base.base);
}

Widget* canvas_get_base(Canvas* canvas) {
    vesk_check(canvas);
    return &canvas->base;
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    vesk_check(canvas);
    canvas->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    vesk_check(canvas);
    canvas->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    vesk_check(canvas);
    canvas->line_width = width;
}

void canvas_draw_begin(Canvas* canvas) {
    vesk_check(canvas);
    // The post-increment means only the begin that finds the count at 0 opens the layer. Nested
    // begins just add to the count.
    if (canvas->draw_nested++ != 0) return;
    lv_refr_set_disp_refreshing(lv_obj_get_display(&canvas->base.base));
    lv_canvas_init_layer(canvas->canvas, &canvas->layer);
}

void canvas_draw_end(Canvas* canvas) {
    vesk_check(canvas);
    vesk_check(canvas->draw_nested > 0);
    // Only the end that brings the count back to 0 acts. Queued rectangles are rendered into the
    // buffer by finish_layer. With nothing queued, an invalidate alone makes direct pixel writes
    // show.
    if (--canvas->draw_nested != 0) return;
    if (canvas->layer.draw_task_head != nullptr) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        lv_obj_invalidate(canvas->canvas);
    }
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill) {
    vesk_check(canvas);
    vesk_check(canvas->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.radius = 0;
    dsc.border_color = lv_color_of(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if (fill) {
        dsc.bg_color = lv_color_of(canvas->fill_color);
        dsc.bg_opa = canvas->fill_opacity;
    }
    // The area's bounds are inclusive: x = 2 with width 3 covers columns 2, 3 and 4.
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    vesk_check(canvas);
    const lv_image_header_t& header = canvas->draw_buf->header;
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(header.w) ||
        y >= static_cast<int32_t>(header.h)) {
        return;
    }
    // The byte offset is y x stride + x x 3, with blue stored first. At (2, 1) with a 30-byte
    // stride that is byte 36.
    uint8_t* pixel = canvas->draw_buf->data + static_cast<size_t>(y) * header.stride +
                     static_cast<size_t>(x) * 3;
    pixel[0] = color.blue;
    pixel[1] = color.green;
    pixel[2] = color.red;
}

// From (0, 0) to (3, 1): dx = 3, dy = 1, and the error starts at 2. The pixels drawn are (0,0),
// (1,0), (2,1) and (3,1), with y stepping when 2 x error < dx. Points off the canvas are skipped
// by draw_pixel, but the loop still runs to the end point.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    vesk_check(canvas);
    const int32_t dx = abs(x2 - x1);
    const int32_t dy = abs(y2 - y1);
    const int32_t step_x = x1 < x2 ? 1 : -1;
    const int32_t step_y = y1 < y2 ? 1 : -1;
    int32_t error = dx - dy;
    for (;;) {
        canvas_draw_pixel(canvas, x1, y1, canvas->line_color);
        if (x1 == x2 && y1 == y2) return;
        const int32_t e2 = 2 * error;
        if (e2 > -dy) {
            error -= dy;
            x1 += step_x;
        }
        if (e2 < dx) {
            error += dx;
            y1 += step_y;
        }
    }
}

void canvas_fill(Canvas* canvas) {
    vesk_check(canvas);
    lv_canvas_fill_bg(canvas->canvas, lv_color_of(canvas->fill_color), canvas->fill_opacity);
}

void canvas_clear(Canvas* canvas) {
    vesk_check(canvas);
    // Zero bytes are black in RGB888. data_size covers any padding in each row as well.
    memset(canvas->draw_buf->data, 0, canvas->draw_buf->data_size);
}
