// The pause overlay: the frozen front picture blurred and dimmed, a blinking pause icon and
// "PAUSED" centred 1 px above the middle, and an additive shimmer animation over it. Hidden until
// shown. Every call is made with the GUI lock held; a null overlay or parent stops the system.
#pragma once

#include <gui_widgets/anim_player.h>
#include <gui_widgets/snap_image.h>
#include <gui_widgets/widget.h>

typedef struct {
    Widget base;
    SnapImage* snap;   // blur 255, dim 160
    AnimPlayer* mask;  // the shimmer, added
    lv_obj_t* layout;  // row: pause_img, "PAUSED"
    lv_obj_t* pause_img;
} PauseOverlay;

PauseOverlay* pause_overlay_alloc(lv_obj_t* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);

// Shown: captures the display and starts the icon's blinking and the text's slide; hidden: fades
// the overlay out in 200 ms.
void pause_overlay_show(PauseOverlay* overlay, bool show);

// The class's callbacks, for its row in gui_classes.cpp.
void pause_overlay_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void pause_overlay_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
