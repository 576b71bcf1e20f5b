// The animated menu: an animation player whose file holds one looping section per option
// ("item-0", "item-1", ...) and one section per move between neighbouring options
// ("transition-1-to-2", "transition-2-to-1", ...).
//
// Short Up moves to the next option and Short Down to the previous one, without wrapping, and
// both are consumed also at the ends; a move plays its transition once and then loops the new
// option's section (a file without that transition stays on the old loop). Short Ok and Short
// Start give the current option to the callback, consumed also without one; every other key and
// type is left to others. Freed as an animation player (anim_player_free) or with its parent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "anim_player.h"

// The chosen option (Ok or Start).
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

typedef struct {
    AnimPlayer base;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    size_t current_idx;
} AnimMenu;

// The class: "widget-anim-menu", an animation player.
extern const lv_obj_class_t anim_menu_lvgl_class;

AnimMenu* anim_menu_alloc(lv_obj_t* parent);
Widget* anim_menu_get_base(AnimMenu* menu);

// Plays the file at `path` (as anim_player_set_source) as a menu of `option_count` options,
// at option 0, whose section "item-0" loops at once. False when the file does not open or has
// no "item-0". A null path, a count of 0 or one above UINT32_MAX (the callback's index) stops
// the system.
bool anim_menu_set_source(AnimMenu* menu, const char* path, size_t option_count);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);
