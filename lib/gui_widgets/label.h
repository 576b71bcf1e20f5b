// The label widget: a text shown by a label of the GUI library inside a widget, in the display
// theme's look.
//
// The widget keeps its own copy of the text (a `VeskString`) and shows that copy, so callers may
// free theirs. When the widget's size changes, the inner label follows its content on each axis
// the widget's own style sizes to its content, and fills the widget (100%) on the others. Every
// call is made with the GUI lock held; a null label, a null text or format and an enumeration
// value out of range stop the system.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <gui.h>
#include <toolbox/color.h>
#include <vesk/core/vesk_string.h>

#include "lvgl.h"
#include "widget.h"

// The GUI library's text alignments.
typedef enum : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignCount = 4,
} TextAlign;

// The GUI library's long modes of a label.
typedef enum : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

// The display theme's three fonts.
typedef enum : uint8_t {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
    LabelFontSizeCount = 3,
} LabelFontSize;

typedef struct {
    Widget base;
    lv_obj_t* label;   // shows `text`
    VeskString* text;  // the text shown
    GuiFont font;      // the font last given to label_set_font (0 until then)
} Label;

// An empty label under `parent`, sized to its content, not scrollable.
Label* label_alloc(lv_obj_t* parent);
// Deletes the label and its text.
void label_free(Label* label);
Widget* label_get_base(Label* label);

// Copies the text and shows the copy.
void label_set_text(Label* label, const char* text);
// Formats into the label's text (printf rules) and shows it.
void label_set_text_fmt(Label* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void label_set_text_vfmt(Label* label, const char* format, va_list args);

// The text's colour; the alpha byte is the text's opacity.
void label_set_text_color(Label* label, Color color);
// Recolouring: a span "#RRGGBB text#" is drawn in that colour ("##" is a hash sign).
void label_set_inline_text_color_formatting(Label* label, bool enabled);
void label_set_line_spacing(Label* label, int32_t pixels);
void label_set_text_align(Label* label, TextAlign align);
// The long mode, and the duration in ms of one pass of the scrolling modes.
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration_ms);
// The display theme's small, normal or large font.
void label_set_text_font_size(Label* label, LabelFontSize size);
// The font, remembered for label_calculate_scroll_duration.
void label_set_font(Label* label, GuiFont font);

// The duration in ms of a scroll at `rate` pixels a minute (0 stops the system): after a layout
// update, (the text's width in the remembered font with the label's letter spacing + 3 spaces of
// that font) x 60000 / rate, saturating at UINT32_MAX.
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate);

// The class's callbacks, for its row in gui_classes.cpp.
void label_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void label_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void label_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e);
