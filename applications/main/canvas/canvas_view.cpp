// The Canvas model's operations on the GUI and the application's event loop: each element type's
// widget under the main layer's root of its display, placed with the fonts' corrections; the
// back display's mirror; the widgets' one-shot timers; the real-time clock.
#include <anim_player.h>
#include <countdown.h>
#include <image.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk_hal_rtc.h>

#include "canvas_i.h"
#include "canvas_text.h"

namespace {

// Reuses the given image or creates one under parent, then sets the source again on every update
// without caching it.
Widget* show_image(lv_obj_t* parent, void* object, const CanvasElement* element) {
    auto* image = object != nullptr ? static_cast<Image*>(object) : image_alloc(parent);
    image_set_source_no_cache(image, vesk_string_get_cstr(element->image.file_path));
    return image_get_base(image);
}

Widget* show_anim(lv_obj_t* parent, void* object, const CanvasElement* element) {
    auto* player = object != nullptr ? static_cast<AnimPlayer*>(object) : anim_player_alloc(parent);
    // The section and flags are applied only when the file could be set as the source.
    if (anim_player_set_source(player, vesk_string_get_cstr(element->anim_player.file_path))) {
        anim_player_set_section(player, element->anim_player.flags,
                                vesk_string_get_cstr(element->anim_player.section));
    }
    return anim_player_get_base(player);
}

// A null text is shown as an empty string. Font, colour, width and scroll mode are set again on
// every update, so a reused label drops its old settings.
Widget* show_text(lv_obj_t* parent, void* object, const CanvasElement* element) {
    auto* label = object != nullptr ? static_cast<Label*>(object) : label_alloc(parent);
    const char* text = element->text.text_str != nullptr ? element->text.text_str : "";
    label_set_text(label, text);
    label_set_font(label, element->text.font);
    label_set_text_color(label, element->text.color);
    Widget* base = label_get_base(label);
    if (element->text.width != 0) {
        widget_set_width(base, static_cast<int32_t>(element->text.width));
    } else {
        widget_set_width_content(base);
    }
    // The pixel rate is turned into a duration for the label's circular scroll. Without a rate,
    // overflowing text is clipped.
    if (element->text.scroll_rate_cpm != 0) {
        const uint32_t rate =
            canvas_text_scroll_rate_pixels(text, element->text.font, element->text.scroll_rate_cpm);
        label_set_long_content_mode(label, LabelLongContentModeScrollCircular,
                                    label_calculate_scroll_duration(label, rate));
    } else {
        label_set_long_content_mode(label, LabelLongContentModeClip, 0);
    }
    return base;
}

// Colour and target time are set on each update, and countdown_begin restarts the countdown with
// them.
Widget* show_countdown(lv_obj_t* parent, void* object, const CanvasElement* element) {
    auto* countdown = object != nullptr ? static_cast<Countdown*>(object) : countdown_alloc(parent);
    countdown_set_text_color(countdown, element->countdown.color);
    countdown_begin(countdown, static_cast<time_t>(element->countdown.timestamp),
                    element->countdown.direction, element->countdown.hours);
    return countdown_get_base(countdown);
}

// Aligns the widget and puts its alignment point at (x, y) of its root: the offsets of the GUI
// library's alignments are taken back out, and a text gets its font's correction.
void place(Widget* widget, lv_obj_t* parent, const CanvasElement* element) {
    // For example, on a 64 × 32 root with bottom-right alignment and x = 64, y = 32, the offsets
    // 64 and 32 are subtracted. The position becomes (0, 0) from the bottom-right corner, so the
    // widget's corner sits at (64, 32). A Gx7x10 text aligned at the bottom moves 2 rows further
    // down.
    const uint8_t bits = widget_align_to_bitmask(element->align);
    const uint8_t horizontal =
        bits & (AlignBitmaskLeft | AlignBitmaskHorCenter | AlignBitmaskRight);
    const uint8_t vertical = bits & (AlignBitmaskTop | AlignBitmaskVerCenter | AlignBitmaskBottom);
    const int32_t width = lv_obj_get_width(parent);
    const int32_t height = lv_obj_get_height(parent);
    const int32_t ax = horizontal == AlignBitmaskRight       ? width
                       : horizontal == AlignBitmaskHorCenter ? width / 2
                                                             : 0;
    const int32_t ay = vertical == AlignBitmaskBottom      ? height
                       : vertical == AlignBitmaskVerCenter ? height / 2
                                                           : 0;
    const int32_t ny = element->type == CanvasElementTypeText
                           ? canvas_text_correction(element->text.font, vertical)
                           : 0;
    widget_set_align(widget, element->align);
    widget_set_pos(widget, element->x - ax, element->y - ay + ny);
}

// Runs under the GUI lock. The parent is the main layer's root for the element's display, so
// moving between displays relies on the model passing a null object.
void* show(void* context, void* object, const CanvasElement* element) {
    auto* app = static_cast<CanvasApp*>(context);
    gui_lock(app->gui);
    lv_obj_t* parent = &gui_layer_get_root_widget(app->layer, element->display)->base;
    Widget* widget = nullptr;
    switch (element->type) {
        case CanvasElementTypeImage:
            widget = show_image(parent, object, element);
            break;
        case CanvasElementTypeAnimPlayer:
            widget = show_anim(parent, object, element);
            break;
        case CanvasElementTypeText:
            widget = show_text(parent, object, element);
            break;
        case CanvasElementTypeCountdown:
            widget = show_countdown(parent, object, element);
            break;
        default:
            vesk_crash("Canvas: unknown element type");
    }
    // Placement runs on every update, so a reused object also picks up new coordinates and
    // alignment.
    place(widget, parent, element);
    gui_unlock(app->gui);
    return widget;
}

// A null object (one cleared after a display move) is ignored. The type selects the matching free
// call under the GUI lock.
void remove(void* context, void* object, CanvasElementType type) {
    if (object == nullptr) return;
    auto* app = static_cast<CanvasApp*>(context);
    gui_lock(app->gui);
    switch (type) {
        case CanvasElementTypeImage:
            image_free(static_cast<Image*>(object));
            break;
        case CanvasElementTypeAnimPlayer:
            anim_player_free(static_cast<AnimPlayer*>(object));
            break;
        case CanvasElementTypeText:
            label_free(static_cast<Label*>(object));
            break;
        case CanvasElementTypeCountdown:
            countdown_free(static_cast<Countdown*>(object));
            break;
        default:
            vesk_crash("Canvas: unknown element type");
    }
    gui_unlock(app->gui);
}

// Shows or hides the mirror under the GUI lock.
void set_mirror_visible(void* context, bool visible) {
    auto* app = static_cast<CanvasApp*>(context);
    gui_lock(app->gui);
    widget_set_visible(display_mirror_get_base(app->display_mirror), visible);
    gui_unlock(app->gui);
}

// Receives the widget's timeout context that timer_alloc registered.
void on_timer(void* context) {
    canvas_model_timer_fired(static_cast<CanvasWidgetTimeoutContext*>(context));
}

// A one-shot timer on the application's loop, so it fires on the same thread as the model and its
// requests.
void* timer_alloc(void* context, CanvasWidgetTimeoutContext* timeout_context) {
    auto* app = static_cast<CanvasApp*>(context);
    return vesk_event_loop_timer_alloc(app->event_loop, on_timer, VeskEventLoopTimerTypeOnce,
                                       timeout_context);
}

void timer_start(void*, void* timer, uint32_t interval_ms) {
    vesk_event_loop_timer_start(static_cast<VeskEventLoopTimer*>(timer), interval_ms);
}

void timer_free(void*, void* timer) {
    vesk_event_loop_timer_free(static_cast<VeskEventLoopTimer*>(timer));
}

// The RTC's timestamp is used as the model's current time for deadlines.
uint32_t now(void*) {
    return vesk_hal_rtc_get_timestamp();
}

// Stops the loop; canvas_app then releases the record and frees the application.
void finish(void* context) {
    vesk_event_loop_stop(static_cast<CanvasApp*>(context)->event_loop);
}

}  // namespace

// Positional initialisation: the order must match the field order of CanvasModelOps.
const CanvasModelOps canvas_view_ops = {
    show, remove, set_mirror_visible, timer_alloc, timer_start, timer_free, now, finish};
