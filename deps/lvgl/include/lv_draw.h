// Drawing: layers and draw tasks.
//
// An object draws itself when it gets LV_EVENT_DRAW_MAIN (and DRAW_POST after its children): it
// takes the layer from the event (lv_event_get_layer) and adds draw tasks to it with the lv_draw_*
// calls (lv_draw_rect.h; a widget's own kind, such as a label, with its own call). A draw task is
// a copy of the call's descriptor with the area it draws and the layer's clip area at that time.
// The refresh collects the tasks of one area, then the software renderer runs them in order on
// its own thread ("swdraw") and frees them; every pointer in a descriptor (a text, a font) must
// therefore stay valid until the refresh of the display ends, which happens under the global lock.
//
// Each task type is run by one function of the software renderer, listed in lv_draw_sw_tasks.h
// (lv_draw_sw.h describes how such a function draws).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lv_area.h"
#include "lv_color.h"
#include "lv_style.h"
#include "lv_types.h"

// The library's values; the software renderer runs FILL, BORDER, LAYER and the types its task
// list names.
typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_BOX_SHADOW,
    LV_DRAW_TASK_TYPE_LETTER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
    LV_DRAW_TASK_TYPE_LAYER,
    LV_DRAW_TASK_TYPE_LINE,
    LV_DRAW_TASK_TYPE_ARC,
    LV_DRAW_TASK_TYPE_TRIANGLE,
    LV_DRAW_TASK_TYPE_MASK_RECTANGLE,
    LV_DRAW_TASK_TYPE_MASK_BITMAP,
} lv_draw_task_type_t;

// Pixels with their format and size: a display's buffer, a layer's or an image's. Its 12 bytes
// are also the header of an image file (little-endian: magic, cf, flags, w, h, stride, reserved).
inline constexpr uint8_t LV_IMAGE_HEADER_MAGIC = 0x19;

typedef struct {
    uint32_t magic : 8;  // LV_IMAGE_HEADER_MAGIC
    uint32_t cf : 8;     // lv_color_format_t
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;  // bytes from one row to the next
    uint32_t reserved_2 : 16;
} lv_image_header_t;

// Flags of an image's header.
typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,  // the colours are multiplied by their alpha
} lv_image_flags_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
} lv_draw_buf_t;

typedef struct lv_layer_t lv_layer_t;
typedef struct lv_draw_task_t lv_draw_task_t;

// The first member of every draw descriptor: who draws (object and part, for DRAW_TASK_ADDED
// handlers and debugging), and the descriptor's own size.
typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

// A surface the tasks draw on: the display's buffer (for the area being refreshed), or a layer of
// its own for an object drawn with an opacity, a blend mode or clipped corners, which is then
// blended into its parent as one LAYER task.
struct lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;    // the display area the buffer's first pixel row and column show
    lv_area_t _clip_area;  // what tasks added now may change (display coordinates)
    lv_color_format_t color_format;
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    lv_layer_t* next;
    void* user_data;
};

struct lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;       // what the task draws on, before clipping (display coordinates)
    lv_area_t clip_area;  // the layer's clip area when the task was added
    lv_layer_t* target_layer;
    void* draw_dsc;  // the copy of the descriptor (dsc_size bytes), freed with the task
};

// Adds a task of the type to the layer: the descriptor's dsc_size bytes are copied (a
// descriptor begins with lv_draw_dsc_base_t). Nothing is added where coords do not meet the
// layer's clip area; the result is then null.
lv_draw_task_t* lv_draw_add_task(lv_layer_t* layer, const lv_area_t* coords,
                                 lv_draw_task_type_t type, const void* dsc, size_t dsc_size);

// The layer an LV_EVENT_DRAW_* event draws on.
lv_layer_t* lv_event_get_layer(lv_event_t* e);

// Area helpers for drawing.
// The common part of a1 and a2 into res; false (res unchanged) when they do not meet.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
// The smallest area holding both.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
// Whether ain lies wholly in aholder.
bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder);
uint32_t lv_area_get_size(const lv_area_t* area);
