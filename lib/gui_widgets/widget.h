// The widget base: an object of the GUI library's class "widget" with an input handler of its own.
//
// Every widget module derives its class from widget_lvgl_class, so that the GUI's key routing
// tells widgets from plain objects (labels, images, a module's inner parts) and hands keys to
// widgets only. A `Widget` pointer is the object's pointer: the object comes first.
//
// Every operation is called with the GUI lock held; a null widget, a null parent and an
// enumeration value out of range stop the system.
//
// Conventions of a widget module `foo`: its instance begins with a `Widget` (or another module's
// instance that does); its class `foo_lvgl_class` has the base widget_lvgl_class and the name
// "widget-foo"; `foo_alloc(parent)` creates it (lv_obj_class_create_obj, then
// lv_obj_class_init_obj, which themes it and runs the constructors base first), `foo_free`
// deletes it with its children, `foo_get_base` returns it as a `Widget`. Inner parts the themes
// style get marker classes of their own (gui_classes.h).
#pragma once

#include <stdint.h>

#include <toolbox/color.h>

#include "input_types.h"
#include "lv_obj_private.h"
#include "lvgl.h"

typedef struct Widget Widget;

// True when the handler consumed the event (the widget's children are then not asked).
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t base;
    WidgetInputFeedCallback input_feed_callback;
};

// The plain widget's class: base lv_obj_class, name "widget", scroll bar off, 100% x 100% of the
// parent.
extern const lv_obj_class_t widget_lvgl_class;

// The GUI library's alignments, in its order.
typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

// Where an alignment puts the object, one bit per axis.
typedef enum : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

// The GUI library's scroll bar modes.
typedef enum : uint8_t {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

// The GUI library's blend modes.
typedef enum : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

// A plain widget under `parent`: 100% x 100% of it, scroll bar off, no input handler.
Widget* widget_alloc(lv_obj_t* parent);
// Deletes the widget with all its children.
void widget_free(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
// Takes the widget out of its parent's flex layout (true) or puts it back (false).
void widget_set_ignore_layout(Widget* widget, bool ignore);

// Pixels or a size value of the GUI library (LV_PCT, LV_SIZE_CONTENT).
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
// The current size in pixels.
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);

// The position relative to the alignment point.
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_align(Widget* widget, Align align);

// A mode other than Off also lets the widget scroll its content with Up and Down.
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);

// The style setters act on the main part in the default state.
// The colour's red, green and blue; its alpha is the background's opacity (0 transparent).
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

// Sets the widget's own input handler, or clears it with null.
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

// Routes one event into the widget's tree; true when something consumed it.
//
// A hidden widget and all below it see nothing. Otherwise the widget's own handler is asked
// first, and when it consumes, nothing below is asked. Then every direct child that is a widget
// gets the event, in child order, all of them even after one consumed it; plain children and
// everything below them are skipped. When no child consumed, the default handling decides.
bool widget_input(Widget* widget, const InputEvent* event);

// The default handling: a widget whose scroll bar mode is not Off consumes Short Up and Short
// Down and scrolls its content by an eighth of its display's height (without animation, never
// past the content's ends; the event counts as consumed at an end too). Up shows more of the
// content's end, Down more of its start. Everything else is not consumed.
bool widget_input_feed_default(Widget* widget, const InputEvent* event);

// Where the alignment puts an object, as a horizontal and a vertical bit; AlignDefault is
// AlignTopLeft.
uint8_t widget_align_to_bitmask(Align align);
