// The title card: an icon and a title side by side in the middle of the card, the title white.
//
// Every call is made with the GUI lock held; a null card, path or text stops the system. An icon
// that cannot be read shows nothing.
#pragma once

#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;            // a centred flex row
    lv_obj_t* icon_image;   // first in the row
    lv_obj_t* title_label;  // second, of the marker class title_card_label_lvgl_class
} TitleCard;

// An empty card under `parent`, 100% x 100% of it.
TitleCard* title_card_alloc(lv_obj_t* parent);
void title_card_free(TitleCard* card);
Widget* title_card_get_base(TitleCard* card);

void title_card_set_icon(TitleCard* card, const char* path);
// The title (copied).
void title_card_set_title(TitleCard* card, const char* text);

// The class's callback, for its row in gui_classes.cpp.
void title_card_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
