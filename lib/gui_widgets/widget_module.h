// What the widget modules share: a module's class made from its parts, and the creation of a
// module's object under a parent.
#pragma once

#include <stdint.h>

#include <vesk/core/check.h>

#include "lvgl.h"
#include "widget.h"

using WidgetClassCallback = void (*)(const lv_obj_class_t* class_p, lv_obj_t* obj);
using WidgetClassEventCallback = void (*)(const lv_obj_class_t* class_p, lv_event_t* e);

// A module's class: derived from `base`, with its name, default sizes (0: the base's), instance
// size and callbacks; only the classes the themes style by their base's rules inherit the theme.
constexpr lv_obj_class_t widget_module_class(const lv_obj_class_t* base, const char* name,
                                             int32_t width, int32_t height, uint32_t instance_size,
                                             WidgetClassCallback constructor = nullptr,
                                             WidgetClassCallback destructor = nullptr,
                                             WidgetClassEventCallback event = nullptr,
                                             bool theme_inheritable = false) {
    return lv_obj_class_t{
        .base_class = base,
        .constructor_cb = constructor,
        .destructor_cb = destructor,
        .event_cb = event,
        .user_data = nullptr,
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = instance_size,
        .theme_inheritable = theme_inheritable ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE
                                               : LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// An object of the class under `parent` (a null parent stops the system): created, then given
// the display's theme and built by the constructors from the base class down.
template <typename Instance>
Instance* widget_module_create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    vesk_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Instance*>(obj);
}
