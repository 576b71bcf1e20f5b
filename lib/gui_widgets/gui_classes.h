// The classes of the widget modules and of their inner parts, in one place.
//
// The display themes style objects by their exact class, so every class a theme names is defined
// here, and the widget modules create their objects of these classes instead of defining their
// own: the themes link whichever modules a program has.
//
// Module classes derive from widget_lvgl_class (or from the GUI library's plain object for list
// rows and dialog options) and carry the module's name, default size and theme inheritance. A
// module's constructor, destructor, event callback and instance size belong to its row below and
// are filled in when the module is written; until then an object of such a class is a plain
// widget (or plain object) of that class.
//
// Marker classes mark inner parts (a label, an image, a bar, a plain object) for the themes:
// a GUI library base class and no callbacks.
//
// The classes no theme names are their modules' own (the animated menu, the flex box and flex
// layout, the canvas, the display mirror, the overlap fader, the snapshot image).
#pragma once

#include "lvgl.h"
#include "widget.h"

// Animation widgets.
extern const lv_obj_class_t anim_player_lvgl_class;            // "widget-anim-play"
extern const lv_obj_class_t anim_title_card_lvgl_class;        // "widget-anim-title-card"
extern const lv_obj_class_t anim_title_card_label_lvgl_class;  // marker: label

// The Lottie animation widget.
extern const lv_obj_class_t lottie_animation_lvgl_class;  // "widget-lottie-animation"

// Text, image and card widgets.
extern const lv_obj_class_t label_lvgl_class;              // "widget-label", theme-inheritable
extern const lv_obj_class_t countdown_lvgl_class;          // "widget-countdown", theme-inheritable
extern const lv_obj_class_t title_card_lvgl_class;         // "widget-title-card"
extern const lv_obj_class_t title_card_label_lvgl_class;   // marker: label
extern const lv_obj_class_t mirror_card_lvgl_class;        // "widget-mirror-card"
extern const lv_obj_class_t qr_code_card_lvgl_class;       // "widget-qr_code"
extern const lv_obj_class_t dialog_lvgl_class;             // "widget-dialog"
extern const lv_obj_class_t dialog_text_lvgl_class;        // marker: label
extern const lv_obj_class_t dialog_text_sub_lvgl_class;    // marker: label
extern const lv_obj_class_t dialog_option_lvgl_class;      // "dialog-option", a plain object
extern const lv_obj_class_t dialog_cursor_lvgl_class;      // marker: label
extern const lv_obj_class_t progress_bar_lvgl_class;       // "widget-progress-bar"
extern const lv_obj_class_t progress_bar_fill_lvgl_class;  // "widget-progress-bar-fill", plain

// List widgets.
extern const lv_obj_class_t menu_lvgl_class;                // "widget-menu"
extern const lv_obj_class_t menu_item_lvgl_class;           // "menu-item", a plain object
extern const lv_obj_class_t menu_icon_lvgl_class;           // marker: image
extern const lv_obj_class_t menu_icon_animated_lvgl_class;  // marker: animation player
extern const lv_obj_class_t menu_sublabel_lvgl_class;       // marker: label
extern const lv_obj_class_t menu_arrow_lvgl_class;          // marker: label
extern const lv_obj_class_t submenu_lvgl_class;             // "widget-submenu"
extern const lv_obj_class_t submenu_item_lvgl_class;        // "submenu-item", a plain object
extern const lv_obj_class_t submenu_cursor_lvgl_class;      // marker: label
extern const lv_obj_class_t var_item_list_lvgl_class;       // "widget-var-item-list"
extern const lv_obj_class_t var_item_lvgl_class;            // "var-item", a plain object
extern const lv_obj_class_t var_item_cursor_lvgl_class;     // marker: label
extern const lv_obj_class_t var_item_editor_lvgl_class;     // "var-item-editor", a plain object
extern const lv_obj_class_t var_item_arrow_lvgl_class;      // marker: label

// Settings views.
extern const lv_obj_class_t status_view_lvgl_class;                  // "widget-status-view"
extern const lv_obj_class_t status_view_icon_lvgl_class;             // marker: widget
extern const lv_obj_class_t status_view_header_lvgl_class;           // marker: label
extern const lv_obj_class_t status_view_additional_text_lvgl_class;  // marker: label

// The focus timer's widgets.
extern const lv_obj_class_t timer_label_lvgl_class;         // "widget-timer-label"
extern const lv_obj_class_t timer_indicator_lvgl_class;     // "widget-timer-indicator"
extern const lv_obj_class_t transition_overlay_lvgl_class;  // "widget-transition-overlay"
extern const lv_obj_class_t pause_overlay_lvgl_class;       // "widget-pause-overlay"
extern const lv_obj_class_t overview_label_lvgl_class;      // "widget-overview-label"
extern const lv_obj_class_t summary_label_lvgl_class;       // "widget-summary-label"
extern const lv_obj_class_t prompt_overlay_lvgl_class;      // "widget-prompt-overlay", a player
extern const lv_obj_class_t progress_counter_lvgl_class;    // "widget-progress-counter"
extern const lv_obj_class_t progress_view_lvgl_class;       // "widget-progress-view"
extern const lv_obj_class_t summary_view_lvgl_class;        // "widget-summary-view"
extern const lv_obj_class_t theme_picker_lvgl_class;        // "widget-theme-picker"

// The sound settings' slider.
extern const lv_obj_class_t slider_view_lvgl_class;                 // "widget-slider-view"
extern const lv_obj_class_t slider_view_bar_lvgl_class;             // marker: bar
extern const lv_obj_class_t slider_view_image_lvgl_class;           // marker: image
extern const lv_obj_class_t slider_view_text_container_lvgl_class;  // marker: plain object
extern const lv_obj_class_t slider_view_arrow_label_lvgl_class;     // marker: label
