// The progress view: the run's bars with their gradients, the grey cover of the interval just
// done, the blink of the interval that waits, and the scroll of long runs.
#include "progress_view.h"

#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

#include "vorn_widget_boxes.h"
#include "vorn_widget_texts.h"

namespace {

constexpr int32_t kBarHeight = 3;
constexpr int32_t kBarRadius = 1;
constexpr int32_t kGapPx = 1;
constexpr uint32_t kScrollDelayMs = 600;
// Scrolling starts only once index passes 5. It aims at the bar 7 past the index, capped at the
// last bar.
constexpr uint32_t kScrollFromIndex = 5;
constexpr uint32_t kScrollAhead = 7;
// The amount passed to lv_color_darken for every lit bar while the next interval waits.
constexpr lv_opa_t kDimLevel = 127;

constexpr lv_color_t kGrey = lv_color_make(101, 108, 111);
constexpr lv_color_t kCoverLight = lv_color_make(159, 170, 175);
constexpr uint32_t kCoverDelayMs = 1000;
constexpr uint32_t kCoverMs = 333;

struct Gradient {
    lv_color_t top;
    lv_color_t bottom;
};
// The Done pairs colour lit bars. The Next pairs are the colour a blinking bar reaches at the top
// of its blink.
constexpr Gradient kWorkDone = {lv_color_make(255, 0, 2), lv_color_make(155, 0, 0)};
constexpr Gradient kRestDone = {lv_color_make(0, 233, 107), lv_color_make(0, 131, 61)};
constexpr Gradient kWorkNext = {lv_color_make(254, 86, 122), lv_color_make(232, 9, 25)};
constexpr Gradient kRestNext = {lv_color_make(0, 251, 145), lv_color_make(0, 251, 145)};

constexpr uint32_t kBlinkDelayMs = 1000;
constexpr uint32_t kBlinkForwardMs = 500;
constexpr uint32_t kBlinkBackMs = 1500;

// Bars alternate from a work bar at position 0; with 2 x cycles - 1 bars, the first and last are
// both work.
bool is_work(uint32_t position) {
    return position % 2 == 0;
}

void set_gradient(lv_obj_t* bar, Gradient g) {
    vorn_widget_box_set_gradient(bar, g.top, g.bottom, LV_GRAD_DIR_VER);
}

// The value is a percentage of the bar's width. The cover is aligned top right, so as it narrows
// its left edge moves right and the lit bar shows from the left.
void cover_width_exec(void* var, int32_t value) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), LV_PCT(value));
}

// The grey over the bar just done, shrinking to the right after 1 s.
void add_cover(lv_obj_t* bar) {
    lv_obj_t* cover = vorn_widget_box_alloc(bar);
    lv_obj_set_size(cover, LV_PCT(100), LV_PCT(100));
    vorn_widget_box_set_gradient(cover, kCoverLight, kGrey, LV_GRAD_DIR_HOR);
    lv_obj_align(cover, LV_ALIGN_TOP_RIGHT, 0, 0);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, cover);
    lv_anim_set_exec_cb(&a, cover_width_exec);
    lv_anim_set_values(&a, 100, 0);
    lv_anim_set_delay(&a, kCoverDelayMs);
    lv_anim_set_duration(&a, kCoverMs);
    lv_anim_start(&a);
}

// The blink's ease: one curve towards the colour, its mirror back to grey.
int32_t blink_path(const lv_anim_t* a) {
    // The curve is set on a copy, so the running animation's own settings stay untouched.
    // playback_now is true during the 1500 ms return, which uses the mirrored control points.
    lv_anim_t curve = *a;
    if (a->playback_now) {
        lv_anim_set_bezier3_param(&curve, 716, 0, 204, 1024);
    } else {
        lv_anim_set_bezier3_param(&curve, 204, 0, 716, 1024);
    }
    return lv_anim_path_custom_bezier3(&curve);
}

void blink_exec(lv_anim_t* a, int32_t value) {
    auto* bar = static_cast<lv_obj_t*>(a->var);
    // The user data points to one of the constexpr Next pairs, which live for the whole program,
    // so it outlives the animation.
    const Gradient* lit = static_cast<const Gradient*>(lv_anim_get_user_data(a));
    const auto v = static_cast<uint8_t>(value);
    // lv_color_mix gives the first colour at 255 and grey at 0. The value's 0 to 255 range
    // therefore runs from grey to the lit colour.
    set_gradient(bar, {lv_color_mix(lit->top, kGrey, v), lv_color_mix(lit->bottom, kGrey, v)});
}

void add_blink(lv_obj_t* bar, const Gradient* lit) {
    // The bar is grey from the start, which covers the 1 s delay before the first blink step.
    set_gradient(bar, {kGrey, kGrey});
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, bar);
    lv_anim_set_custom_exec_cb(&a, blink_exec);
    // The user data slot is a non-const void*; blink_exec only reads through it.
    lv_anim_set_user_data(&a, const_cast<Gradient*>(lit));
    lv_anim_set_values(&a, 0, 255);
    lv_anim_set_delay(&a, kBlinkDelayMs);
    lv_anim_set_duration(&a, kBlinkForwardMs);
    lv_anim_set_playback_duration(&a, kBlinkBackMs);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, blink_path);
    lv_anim_start(&a);
}

// The row's scrolls start 600 ms late.
void on_scroll_begin(lv_event_t* e) {
    lv_anim_t* a = lv_event_get_scroll_anim(e);
    // The event carries an animation only for animated scrolls. An instant scroll has none, hence
    // the null check.
    if (a != nullptr) lv_anim_set_delay(a, kScrollDelayMs);
}

// Child 0 is deleted each time because the indices shift after every delete. A bar's cover is its
// child, so it goes with the bar.
void delete_bars(lv_obj_t* obj) {
    while (lv_obj_get_child_count(obj) > 0) lv_obj_delete(lv_obj_get_child(obj, 0));
}

}  // namespace

void progress_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_column(obj, kGapPx, 0);
    lv_obj_set_scroll_dir(obj, LV_DIR_HOR);
    lv_obj_add_event_cb(obj, on_scroll_begin, LV_EVENT_SCROLL_BEGIN, nullptr);
}

void progress_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t*) {}

ProgressView* progress_view_alloc(lv_obj_t* parent) {
    return widget_module_create<ProgressView>(&progress_view_lvgl_class, parent);
}

void progress_view_free(ProgressView* view) {
    vesk_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* progress_view_get_base(ProgressView* view) {
    vesk_check(view);
    return &view->base;
}

// Every call rebuilds all bars. A cycles value of 0 would make 2 x cycles - 1 wrap around.
// Example: 3 cycles give bars W R W R W. With index 2 and no wait, bars 0 to 2 are lit and bar 2
// gets the cover. With wait_next, bars 0 to 2 are darkened and bar 3 blinks towards rest green.
void progress_view_set_progress(ProgressView* view, uint32_t index, uint32_t cycles,
                                bool wait_next) {
    vesk_check(view);
    if (cycles == 0) vesk_crash("A progress view shows 1 cycle or more");
    lv_obj_t* obj = &view->base.base;
    delete_bars(obj);
    const ProgressViewBarWidths widths = progress_view_bar_widths(cycles);
    const uint32_t bars = 2 * cycles - 1;
    for (uint32_t i = 0; i < bars; i++) {
        lv_obj_t* bar = vorn_widget_box_alloc(obj);
        lv_obj_set_size(bar, is_work(i) ? widths.work_px : widths.rest_px, kBarHeight);
        lv_obj_set_style_radius(bar, kBarRadius, 0);
        if (i <= index) {
            Gradient g = is_work(i) ? kWorkDone : kRestDone;
            if (wait_next)
                g = {lv_color_darken(g.top, kDimLevel), lv_color_darken(g.bottom, kDimLevel)};
            set_gradient(bar, g);
            // Only the latest bar gets a cover, and only when nothing waits.
            if (i == index && !wait_next) add_cover(bar);
        } else if (i == index + 1 && wait_next) {
            add_blink(bar, is_work(i) ? &kWorkNext : &kRestNext);
        } else {
            set_gradient(bar, {kGrey, kGrey});
        }
    }
    if (index > kScrollFromIndex) {
        // Example: 10 cycles give 19 bars. Index 8 aims at bar 15; index 14 would aim at 21, so it
        // is capped at 18.
        const uint32_t target = index + kScrollAhead < bars - 1 ? index + kScrollAhead : bars - 1;
        // The new bars need positions before the row can scroll to one of them.
        lv_obj_update_layout(obj);
        lv_obj_scroll_to_view(lv_obj_get_child(obj, static_cast<int32_t>(target)),
                              wait_next ? LV_ANIM_OFF : LV_ANIM_ON);
    }
}
