// The mirror card: a framed copy of the front display for the back display, a header above it
// (a label between the two active indicators) and two footer labels below it.
//
// Showing or hiding the header or the footer changes their opacity only, so the card's layout
// stays as it is. Every call is made with the GUI lock held (the mirror needs the record "gui");
// a null card or text stops the system.
#pragma once

#include "display_mirror.h"
#include "lvgl.h"
#include "widget.h"

// The active indicators either side of the header's label.
inline constexpr char kMirrorCardIndicatorLeftPath[] =
    "/ext/apps_assets/shared/images/active_indicator_left_28x7.bin";
inline constexpr char kMirrorCardIndicatorRightPath[] =
    "/ext/apps_assets/shared/images/active_indicator_right_28x7.bin";

typedef struct {
    Widget base;  // a flex column of the header row, the mirror and the footer row
    lv_obj_t* header_left_image;
    lv_obj_t* header_right_image;
    lv_obj_t* header_label;  // the theme's small font, black
    DisplayMirror* display_mirror;
    lv_obj_t* footer_primary_label;    // black
    lv_obj_t* footer_secondary_label;  // the theme's small font, black, 2 pixels up
} MirrorCard;

// The card under `parent`, 100% wide and as high as its content, header and footer shown.
MirrorCard* mirror_card_alloc(lv_obj_t* parent);
void mirror_card_free(MirrorCard* card);
Widget* mirror_card_get_base(MirrorCard* card);

// Fully opaque (true) or fully transparent (false): the header's text and both images.
void mirror_card_set_show_header(MirrorCard* card, bool show);
// The same for both footer labels.
void mirror_card_set_show_footer(MirrorCard* card, bool show);
// The texts (copied).
void mirror_card_set_header_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text);

// The class's callback, for its row in gui_classes.cpp.
void mirror_card_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
