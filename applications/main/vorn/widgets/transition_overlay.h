// The transition overlay: freezes the front display's picture while the scene under it is rebuilt,
// then covers it with a colour or a mask animation and uncovers the new scene.
//
// show captures the display into the snapshot and shows the overlay; start (only while shown)
// runs the cover forward in `in_ms`, hides the snapshot at the turn and runs it back in `out_ms`,
// then hides the overlay. Every call is made with the GUI lock held; a null overlay, parent or
// preset, an enumeration value out of range and a Mask preset with Normal blend stop the system.
#pragma once

#include <stdint.h>

#include <gui_widgets/anim_player.h>
#include <gui_widgets/snap_image.h>
#include <gui_widgets/widget.h>
#include <toolbox/color.h>

typedef enum : uint8_t {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

typedef enum : uint8_t {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum : uint8_t {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,  // the snapshot and the pressed widget move down 3 px
} TransitionOverlayEffect;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    struct {
        uint32_t in_ms;
        uint32_t out_ms;
    } timings;
    TransitionOverlayEffect effect;
    union {
        Color color;            // Color
        const char* file_path;  // Mask: a frame animation
    } mask;
} TransitionOverlayPreset;

typedef struct {
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    lv_obj_t* color;  // the colour layer, 100% x 100%
    Widget* press_widget;
    TransitionOverlayPreset preset;  // a copy; the mask's path is the caller's
} TransitionOverlay;

TransitionOverlay* transition_overlay_alloc(lv_obj_t* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

void transition_overlay_set_preset(TransitionOverlay* overlay,
                                   const TransitionOverlayPreset* preset);
// The widget the Press effect moves with the snapshot (the scene's window), or null.
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
void transition_overlay_show(TransitionOverlay* overlay);
void transition_overlay_start(TransitionOverlay* overlay);

// The class's callbacks, for its row in gui_classes.cpp.
void transition_overlay_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void transition_overlay_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
