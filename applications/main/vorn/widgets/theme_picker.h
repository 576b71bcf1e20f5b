// The theme picker: the background of the model's current theme (an image, or a frame animation
// played looping) between two arrows (10 x 16 px, top left and top right, each a shadow of a
// black-white gradient blended by multiplying under a white "◃" or "▹" in the tiny 5x8 font,
// "<" or ">" in another font). Keys, short presses only: Up shows the next theme (after the last,
// the first), Down the previous one (before the first, the last); Ok, Back and Start give the
// current index to the callback (in "Gui"); all these are consumed, every other key and type is
// not.
//
// Every call is made with the GUI lock held; a null picker, parent or model stops the system, and
// so does an index not below the model's count.
#pragma once

#include <stdint.h>

#include <gui_widgets/anim_player.h>
#include <gui_widgets/widget.h>
#include <gui_widgets/image.h>

typedef struct ThemePickerModel ThemePickerModel;

typedef void (*ThemePickerCallback)(uint32_t index, void* context);

typedef struct {
    Widget base;
    Image* image;                   // shown for an image theme
    AnimPlayer* anim_player;        // shown for an animation theme
    const ThemePickerModel* model;  // borrowed, or null before the first set
    uint32_t current_idx;
    ThemePickerCallback callback;
    void* callback_context;
} ThemePicker;

ThemePicker* theme_picker_alloc(lv_obj_t* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);

// Borrows the model (it must outlive the picker) and shows its first theme.
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model);
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index);
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);

// The class's callbacks, for its row in gui_classes.cpp.
void theme_picker_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void theme_picker_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
