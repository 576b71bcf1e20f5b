// The navigation bar of the settings screens: a header (an optional image and a text) or, while
// locations are on its stack, the breadcrumbs "> A > B > C" with the last location in white.
//
// The stack holds the callers' name pointers (not copies): a name stays alive while it is on the
// stack. Every call is made with the GUI lock held; a null bar or name, and a pop of an empty
// stack, stop the system.
#pragma once

#include <stddef.h>

#include "lvgl.h"
#include "widget.h"

// A growable array of borrowed names, the last one on top.
typedef struct {
    const char** names;
    size_t count;
    size_t capacity;
} LocationStack;

typedef struct {
    Widget base;
    lv_obj_t* header_image;       // hidden without a path
    lv_obj_t* header_label;       // shown while the stack is empty
    lv_obj_t* breadcrumbs_label;  // shown while it is not
    LocationStack locations;
} NavBar;

// An empty bar under `parent`, 100% wide and as high as its content: a flex row of the hidden
// header image, the header label (the theme's small font, centred, 0x777777) and the hidden
// breadcrumbs (the same look, recolouring on).
NavBar* nav_bar_alloc(lv_obj_t* parent);
// Deletes the bar and its stack (not the names).
void nav_bar_free(NavBar* nav_bar);
Widget* nav_bar_get_base(NavBar* nav_bar);

// A path shows that image before the header text; null hides it and clears its source.
void nav_bar_set_header_image(NavBar* nav_bar, const char* path);
// The header text (copied); null shows an empty text.
void nav_bar_set_header_text(NavBar* nav_bar, const char* text);

void nav_bar_push_location(NavBar* nav_bar, const char* name);
void nav_bar_pop_location(NavBar* nav_bar);
void nav_bar_reset_location(NavBar* nav_bar);

// "widget-nav-bar".
extern const lv_obj_class_t nav_bar_lvgl_class;
