// The theme picker: the current theme's background between two arrows, stepped with Up and Down.
#include "theme_picker.h"

#include <gui_fonts.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

#include "theme_picker_model.h"
#include "vorn_widget_boxes.h"

namespace {

// Each arrow's shadow box and label are 10 px wide. The shadow is 16 px high.
constexpr int32_t kArrowWidth = 10;
constexpr int32_t kArrowHeight = 16;

ThemePicker* as_picker(void* obj) {
    return static_cast<ThemePicker*>(obj);
}

// The shadow under the arrow fades from black at the picture's edge to white inwards.
void arrow_alloc(lv_obj_t* obj, bool left) {
    lv_obj_t* shadow = vorn_widget_box_alloc(obj);
    lv_obj_set_size(shadow, kArrowWidth, kArrowHeight);
    lv_obj_align(shadow, left ? LV_ALIGN_TOP_LEFT : LV_ALIGN_TOP_RIGHT, 0, 0);
    vorn_widget_box_set_gradient(shadow, left ? lv_color_black() : lv_color_white(),
                                 left ? lv_color_white() : lv_color_black(), LV_GRAD_DIR_HOR);
    // A multiply blend leaves the picture as it is under white and darkens it to black under
    // black.
    lv_obj_set_style_blend_mode(shadow, LV_BLEND_MODE_MULTIPLY, 0);

    lv_obj_t* label = lv_label_create(obj);
    const lv_font_t* font = lv_theme_get_font_normal(obj);
    // The tiny font uses the triangle glyphs; any other font uses the ASCII angle brackets.
    const bool tiny = font == &lv_font_tiny5_8;
    lv_label_set_text(label, tiny ? (left ? "◃" : "▹") : (left ? "<" : ">"));
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    // The label is as wide as the shadow and centres its text, so the glyph sits over its shadow.
    lv_obj_set_width(label, kArrowWidth);
    lv_obj_align(label, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID, 0, 0);
}

// Shows the current model item. An image hides and pauses the player. An animation hides the
// image, then loads and starts the player. Any other background type leaves both as they are.
void show_current(ThemePicker* picker) {
    VornThemeInfo info;
    vorn_theme_get_info(theme_picker_model_get_item(picker->model, picker->current_idx), &info);
    Widget* image = image_get_base(picker->image);
    Widget* player = anim_player_get_base(picker->anim_player);
    switch (info.bg_type) {
        case VornThemeFileTypeImage:
            image_set_source(picker->image, info.bg_path);
            anim_player_pause(picker->anim_player);
            widget_set_visible(player, false);
            widget_set_visible(image, true);
            break;
        case VornThemeFileTypeAnim:
            widget_set_visible(image, false);
            widget_set_visible(player, true);
            anim_player_set_source(picker->anim_player, info.bg_path);
            anim_player_start(picker->anim_player);
            break;
        default:
            break;
    }
}

bool picker_input(Widget* widget, const InputEvent* event) {
    ThemePicker* picker = as_picker(widget);
    // Only short presses are taken, and none at all before a model is set.
    if (event->type != InputTypeShort || picker->model == nullptr) return false;
    const uint32_t count = static_cast<uint32_t>(theme_picker_model_get_item_count(picker->model));
    switch (event->key) {
        case InputKeyUp:
            // Up and Down wrap around. Example: with 3 items, Up from 2 gives 0 and Down from 0
            // gives 2.
            picker->current_idx = picker->current_idx + 1 < count ? picker->current_idx + 1 : 0;
            show_current(picker);
            return true;
        case InputKeyDown:
            picker->current_idx = picker->current_idx > 0 ? picker->current_idx - 1 : count - 1;
            show_current(picker);
            return true;
        case InputKeyOk:
        case InputKeyBack:
        case InputKeyStart:
            // Ok, Back and Start all report the current index. They are taken even when no
            // callback is set.
            if (picker->callback != nullptr) {
                picker->callback(picker->current_idx, picker->callback_context);
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

void theme_picker_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ThemePicker* picker = as_picker(obj);
    // The image and the player are created before the arrows, so the arrows draw over them. Both
    // stay hidden until a model is set.
    picker->image = image_alloc(obj);
    picker->anim_player = anim_player_alloc(obj);
    widget_set_visible(image_get_base(picker->image), false);
    widget_set_visible(anim_player_get_base(picker->anim_player), false);
    arrow_alloc(obj, true);
    arrow_alloc(obj, false);
    picker->model = nullptr;
    picker->current_idx = 0;
    picker->callback = nullptr;
    picker->callback_context = nullptr;
    widget_set_input_feed_callback(&picker->base, picker_input);
}

void theme_picker_lvgl_destructor(const lv_obj_class_t*, lv_obj_t*) {}

ThemePicker* theme_picker_alloc(lv_obj_t* parent) {
    return widget_module_create<ThemePicker>(&theme_picker_lvgl_class, parent);
}

void theme_picker_free(ThemePicker* picker) {
    vesk_check(picker);
    lv_obj_delete(&picker->base.base);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    vesk_check(picker);
    return &picker->base;
}

void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model) {
    vesk_check(picker && model);
    picker->model = model;
    // A new model always starts at its first item.
    picker->current_idx = 0;
    show_current(picker);
}

void theme_picker_set_current_item(ThemePicker* picker, uint32_t index) {
    vesk_check(picker && picker->model);
    // The index must be below the model's item count.
    vesk_check(index < theme_picker_model_get_item_count(picker->model));
    picker->current_idx = index;
    show_current(picker);
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    vesk_check(picker);
    picker->callback = callback;
    picker->callback_context = context;
}
