// The display mirror: the front display's live frame shown on another display at twice its size
// (each front pixel a 2 x 2 block of 144 x 32 pixels, centred in the mirror), in grey on the back
// display.
//
// It draws straight from the front frame buffer of the GUI (the record "gui"), without a copy,
// and is drawn again after every second refresh of the front display, so it follows a changing
// front at half its rate, at most two front refreshes behind. A front refresh it skipped and no
// other follows within kDisplayMirrorCatchUpMs (a front that changed once and then stays still)
// is drawn then, so the mirror never keeps an old frame. Every call is made with the GUI lock
// held; a null mirror or parent stops the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

// How long a skipped front refresh waits for the next one before the mirror is drawn anyway.
inline constexpr uint32_t kDisplayMirrorCatchUpMs = 100;

typedef struct {
    Widget base;
    lv_display_t* display;            // the front display
    lv_obj_t* mirror_image;           // 144 x 32, centred
    lv_image_dsc_t mirror_image_dsc;  // the front frame buffer as a 72 x 16 RGB888 image
    uint32_t refresh_count;           // front refreshes seen
    lv_timer_t* catch_up_timer;       // runs from a skipped front refresh to the next one
} DisplayMirror;

// The class: "widget-display-mirror", 100% x 100%.
extern const lv_obj_class_t display_mirror_lvgl_class;

DisplayMirror* display_mirror_alloc(lv_obj_t* parent);
void display_mirror_free(DisplayMirror* mirror);
Widget* display_mirror_get_base(DisplayMirror* mirror);
