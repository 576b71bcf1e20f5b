// The animated menu: the keys move the option and request the sections of the move.
#include "anim_menu.h"

#include <stdio.h>

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// "transition-A-to-B" of two indices of up to 10 digits (the callback's 32-bit option index
// bounds the count), and its terminator.
constexpr size_t kSectionNameSize = 36;

AnimMenu* as_menu(lv_obj_t* obj) {
    return reinterpret_cast<AnimMenu*>(obj);
}

// The transition of the move plays once at once; only when the file has it, the new option's
// section follows it, looping, once it has played to its end.
void play_move(AnimMenu* menu, uint32_t from, uint32_t to) {
    char name[kSectionNameSize];
    snprintf(name, sizeof name, "transition-%lu-to-%lu", static_cast<unsigned long>(from),
             static_cast<unsigned long>(to));
    if (!anim_player_set_section(&menu->base, AnimFilePlayFlagNone, name)) return;
    snprintf(name, sizeof name, "item-%lu", static_cast<unsigned long>(to));
    anim_player_set_section(&menu->base, AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop,
                            name);
}

bool anim_menu_input(Widget* widget, const InputEvent* event) {
    AnimMenu* menu = as_menu(&widget->base);
    if (event->type != InputTypeShort) return false;
    const size_t from = menu->current_idx;
    switch (event->key) {
        case InputKeyUp:
            if (from + 1 < menu->option_count) menu->current_idx = from + 1;
            break;
        case InputKeyDown:
            if (from != 0) menu->current_idx = from - 1;
            break;
        case InputKeyOk:
        case InputKeyStart:
            if (menu->callback != nullptr) {
                menu->callback(static_cast<uint32_t>(from), menu->context);
            }
            return true;
        default:
            return false;
    }
    if (menu->current_idx != from) {
        play_move(menu, static_cast<uint32_t>(from), static_cast<uint32_t>(menu->current_idx));
    }
    return true;
}

void anim_menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    widget_set_input_feed_callback(reinterpret_cast<Widget*>(obj), anim_menu_input);
}

}  // namespace

constinit const lv_obj_class_t anim_menu_lvgl_class =
    widget_module_class(&anim_player_lvgl_class, "widget-anim-menu", 0, 0, sizeof(AnimMenu),
                        anim_menu_lvgl_constructor);

AnimMenu* anim_menu_alloc(lv_obj_t* parent) {
    return widget_module_create<AnimMenu>(&anim_menu_lvgl_class, parent);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    vesk_check(menu);
    return &menu->base.base;
}

// The option shown, the index and the count agree from here on, whatever the file: a new source
// starts at option 0 (also when the file does not open, so the keys stay within the options).
bool anim_menu_set_source(AnimMenu* menu, const char* path, size_t option_count) {
    vesk_check(menu && path);
    vesk_check(option_count != 0 && option_count <= UINT32_MAX);
    menu->option_count = option_count;
    menu->current_idx = 0;
    if (!anim_player_set_source(&menu->base, path)) return false;
    return anim_player_set_section(&menu->base, AnimFilePlayFlagLoop, "item-0");
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    vesk_check(menu);
    menu->callback = callback;
    menu->context = context;
}
