// The snapshot image: a still copy of its display's current frame, at the display's size and in
// its colour format, optionally blurred and darkened: the backdrop of an overlay.
//
// Blur of strength s runs s / 127 passes (none below 127, two from 254) of a 3 x 3 box: each
// pixel's channels become the sum of the pixels of the square around it that lie in the image,
// divided by 9, so the edges and corners come out darker than the inside. Dim of strength s mixes
// every pixel towards black by s / 255. Both work on the front display's RGB888 frames and on the
// back display's grey (L8) ones, channel by channel. Every call is made with the GUI lock held; a
// null snapshot and an effect out of range stop the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef enum : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
} SnapImageEffect;

typedef struct {
    Widget base;
    lv_obj_t* canvas;            // shows canvas_buf
    uint8_t* canvas_buf;         // the snapshot, as large as the display's draw buffer
    uint8_t effect_strength[2];  // by SnapImageEffect; 0 is off
} SnapImage;

// The class: "widget-snap-image", sized to its content (the display's size).
extern const lv_obj_class_t snap_image_lvgl_class;

SnapImage* snap_image_alloc(lv_obj_t* parent);
void snap_image_free(SnapImage* snap);
Widget* snap_image_get_base(SnapImage* snap);

// The effect's strength, 0 to 255 (0: off).
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
// Copies the display's frame as it is now, then blurs and dims it by the strengths.
void snap_image_capture_display(SnapImage* snap);
