// Object classes: every object has a class, and a class may have a base class whose behaviour
// it extends, as the program's widgets extend the plain object (lv_obj_class).
//
// Creating an object (lv_obj_class_create_obj, then lv_obj_class_init_obj) allocates
// instance_size bytes (zeroed), applies the display's theme, then runs the constructors from the
// root base class down to the object's own class; while a base's constructor runs, the object
// counts as of that base class. Deleting it (lv_obj_delete) sends DELETE, deletes its children,
// then runs the destructors from its own class up to the root. Event callbacks of classes call
// their base's with lv_obj_event_base; the plain object's handles FOCUSED (scroll-on-focus) and
// STYLE_CHANGED (a content-sized object measures its own content again), so a class that does
// not call it loses those.
#pragma once

#include <stdint.h>

#include "lv_types.h"

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,  // the theme styles the object by its own class only
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,   // the theme's styles of the base class come first
} lv_obj_class_theme_inheritable_t;

struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;   // 0: the base class's
    int32_t height_def;  // 0: the base class's
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;  // 0: the base class's
    uint32_t theme_inheritable : 1;
};

// The plain object.
extern const lv_obj_class_t lv_obj_class;

// An object of the class under parent (a screen of the default display when parent is null),
// not yet initialised: its own fields may be set before lv_obj_class_init_obj. Null when a
// screen is asked for and there is no display.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
// Applies the theme, runs the constructors, refreshes the styles and tells the parent
// (CHILD_CHANGED, then CHILD_CREATED, with the new object as parameter).
void lv_obj_class_init_obj(lv_obj_t* obj);

// Calls the event callback of the nearest class above class_p that has one (above the target's
// own class when class_p is null); LV_RESULT_INVALID when that deleted the object.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
// Whether obj's class is class_p exactly.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
// Whether obj's class is class_p or derived from it.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
