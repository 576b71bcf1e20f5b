// The timer label: its texts and fonts by time, its countdown colours and its slide in and out.
#include "timer_label.h"

#include <gui_fonts.h>
#include <gui_widgets/flex_box.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

#include "vorn_widget_texts.h"

namespace {

// The label's width. The hidden background sits this far to the right, a full width out of view.
constexpr int32_t kWidthPx = 40;
constexpr int32_t kTextLeftPx = 10;
constexpr uint32_t kFadeMs = 1000;
constexpr uint32_t kBlinkInMs = 333;
constexpr uint32_t kBlinkBackMs = 667;
constexpr uint32_t kSlideMs = 667;
constexpr uint32_t kTextFadeMs = 333;
constexpr uint32_t kTextShowDelayMs = 250;

TimerLabel* as_label(void* obj) {
    return static_cast<TimerLabel*>(obj);
}

lv_color_t to_lv(Color c) {
    return lv_color_make(c.red, c.green, c.blue);
}

void set_text_color(TimerLabel* label, lv_color_t color) {
    lv_obj_set_style_text_color(label->main_label, color, 0);
    lv_obj_set_style_text_color(label->seconds_label, color, 0);
    lv_obj_set_style_text_color(label->bottom_label, color, 0);
}

// White at 0, the base colour at 255.
void fade_exec(void* var, int32_t value) {
    TimerLabel* label = as_label(var);
    set_text_color(label, lv_color_mix(to_lv(label->countdown_base_color), lv_color_white(),
                                       static_cast<uint8_t>(value)));
}

// The base colour at 0, the blink colour at 255.
void blink_exec(void* var, int32_t value) {
    TimerLabel* label = as_label(var);
    set_text_color(
        label, lv_color_mix(to_lv(label->countdown_blink_color), to_lv(label->countdown_base_color),
                            static_cast<uint8_t>(value)));
}

void slide_exec(void* var, int32_t value) {
    lv_obj_set_x(static_cast<lv_obj_t*>(var), value);
}

void text_opa_exec(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), 0);
}

// Both colour animations use the label itself as var, so deleting by exec callback removes exactly
// the fade and the blink and leaves the children's slide and text fade running.
void delete_color_anims(TimerLabel* label) {
    lv_anim_delete(label, fade_exec);
    lv_anim_delete(label, blink_exec);
}

// Runs exec from 0 to 255. With back_ms non-zero it plays back to 0, so a blink goes out to the
// blink colour and returns to the base. With back_ms 0 it stops at 255, for example the fade's end
// in the base colour.
void start_color_anim(TimerLabel* label, lv_anim_exec_xcb_t exec, uint32_t duration_ms,
                      uint32_t back_ms) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, 0, 255);
    lv_anim_set_duration(&a, duration_ms);
    if (back_ms != 0) lv_anim_set_playback_duration(&a, back_ms);
    lv_anim_start(&a);
}

// Moves the background to x and the text's opacity to opa, animated or at once.
void set_shown(TimerLabel* label, bool shown, bool animated) {
    // Shown means x 0 and full opacity; hidden means x 40 (out of view) and transparent.
    const int32_t x = shown ? 0 : kWidthPx;
    const int32_t opa = shown ? LV_OPA_COVER : LV_OPA_TRANSP;
    // Running slide and fade animations are stopped first, so a show arriving during a hide takes
    // over instead of two animations writing the same property.
    lv_anim_delete(label->bg_gradient, slide_exec);
    lv_anim_delete(label->main_layout, text_opa_exec);
    if (!animated) {
        lv_obj_set_x(label->bg_gradient, x);
        lv_obj_set_style_opa(label->main_layout, static_cast<lv_opa_t>(opa), 0);
        return;
    }
    lv_anim_t slide;
    lv_anim_init(&slide);
    lv_anim_set_var(&slide, label->bg_gradient);
    lv_anim_set_exec_cb(&slide, slide_exec);
    // Starts from the current x. A hide interrupted at x 25 therefore slides back from 25 to 0,
    // still over the full 667 ms.
    lv_anim_set_values(&slide, lv_obj_get_x(label->bg_gradient), x);
    lv_anim_set_duration(&slide, kSlideMs);
    lv_anim_set_path_cb(&slide, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&slide, 102, 512, 358, 1024);
    lv_anim_start(&slide);

    lv_anim_t fade;
    lv_anim_init(&fade);
    lv_anim_set_var(&fade, label->main_layout);
    lv_anim_set_exec_cb(&fade, text_opa_exec);
    // Like the slide, the fade starts from the current opacity, so an interrupted fade continues
    // without a jump.
    lv_anim_set_values(&fade, lv_obj_get_style_opa(label->main_layout, LV_PART_MAIN), opa);
    lv_anim_set_duration(&fade, kTextFadeMs);
    lv_anim_set_delay(&fade, shown ? kTextShowDelayMs : 0);
    // With early apply off, the text keeps its current opacity during the 250 ms show delay
    // instead of jumping to the start value.
    lv_anim_set_early_apply(&fade, false);
    lv_anim_start(&fade);
}

// A box sized to its content, its children 1 px apart.
lv_obj_t* text_box(lv_obj_t* parent, FlexBoxFlow flow) {
    FlexBox* box = flex_box_alloc(parent);
    flex_box_set_flow(box, flow);
    flex_box_set_spacing(box, 1);
    return &box->base.base;
}

lv_obj_t* white_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_style_text_font(label, font, 0);
    return label;
}

}  // namespace

void timer_label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TimerLabel* label = as_label(obj);
    // The background is a gradient from white at stop 0 to black at stop 63 of 255, running
    // across. It is multiplied over what lies below, so white leaves that unchanged and black
    // darkens it. It stays hidden until timer_label_enable_background turns it on.
    label->bg_gradient = lv_obj_create(obj);
    lv_obj_set_size(label->bg_gradient, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_border_width(label->bg_gradient, 0, 0);
    lv_obj_set_style_radius(label->bg_gradient, 0, 0);
    lv_obj_set_style_bg_opa(label->bg_gradient, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(label->bg_gradient, lv_color_white(), 0);
    lv_obj_set_style_bg_grad_color(label->bg_gradient, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_dir(label->bg_gradient, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_bg_main_stop(label->bg_gradient, 0, 0);
    lv_obj_set_style_bg_grad_stop(label->bg_gradient, 63, 0);
    lv_obj_set_style_blend_mode(label->bg_gradient, LV_BLEND_MODE_MULTIPLY, 0);
    lv_obj_add_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN);

    label->main_layout = text_box(obj, FlexBoxFlowColumn);
    lv_obj_align(label->main_layout, LV_ALIGN_LEFT_MID, kTextLeftPx, 0);
    label->top_layout = text_box(label->main_layout, FlexBoxFlowRow);
    label->main_label = white_label(label->top_layout, &lv_font_ark_numerals_regular_10);
    label->seconds_label = white_label(label->top_layout, &lv_font_ark_numerals_small_10);
    // Stays hidden until set_time's formatted texts ask for the seconds.
    lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    label->bottom_label = white_label(label->main_layout, lv_theme_get_font_normal(obj));
    lv_label_set_text(label->bottom_label, "LEFT");
    lv_label_set_text(label->main_label, "");
    lv_label_set_text(label->seconds_label, "");

    // Both colours stay white until a preset arrives, so fade and blink keep the text white.
    label->countdown_base_color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    label->countdown_blink_color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    // The label starts shown, so a show before any hide does nothing.
    label->is_hidden = false;
}

void timer_label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TimerLabel* label = as_label(obj);
    // The colour animations' var is this object, not a child, so they are deleted here; otherwise
    // they would keep writing to labels already freed.
    delete_color_anims(label);
    // The children's animations go with the children.
}

TimerLabel* timer_label_alloc(lv_obj_t* parent) {
    return widget_module_create<TimerLabel>(&timer_label_lvgl_class, parent);
}

void timer_label_free(TimerLabel* label) {
    vesk_check(label);
    lv_obj_delete(&label->base.base);
}

Widget* timer_label_get_base(TimerLabel* label) {
    vesk_check(label);
    return &label->base;
}

void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    vesk_check(label);
    TimerLabelTexts texts;
    timer_label_format(seconds, &texts);
    lv_label_set_text(label->main_label, texts.main);
    lv_obj_set_style_text_font(label->main_label,
                               texts.font == TimerLabelFontCondensed
                                   ? &lv_font_ark_numerals_condensed_10
                                   : &lv_font_ark_numerals_regular_10,
                               0);
    lv_label_set_text(label->seconds_label, texts.seconds);
    lv_obj_update_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN, !texts.show_seconds);

    // Each call restarts its phase's animation. In the blink phase, each second set therefore
    // starts a fresh blink. Deleting first keeps only one colour animation running.
    switch (timer_label_color_phase(seconds)) {
        case TimerLabelColorPhaseWhite:
            delete_color_anims(label);
            set_text_color(label, lv_color_white());
            break;
        case TimerLabelColorPhaseFade:
            delete_color_anims(label);
            // White is set first so the fade starts from white even if a blink was halfway
            // through.
            set_text_color(label, lv_color_white());
            start_color_anim(label, fade_exec, kFadeMs, 0);
            break;
        case TimerLabelColorPhaseBlink:
            delete_color_anims(label);
            // The blink starts from the base colour, matching blink_exec's value 0.
            set_text_color(label, to_lv(label->countdown_base_color));
            start_color_anim(label, blink_exec, kBlinkInMs, kBlinkBackMs);
            break;
    }
}

void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    vesk_check(label && preset);
    // The colours are copied, so the preset need not outlive the call. Running fade and blink read
    // these fields on every frame, so the new colours show at once.
    label->countdown_base_color = preset->countdown_colors.base;
    label->countdown_blink_color = preset->countdown_colors.blink;
}

void timer_label_enable_background(TimerLabel* label, bool enable) {
    vesk_check(label);
    lv_obj_update_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN, !enable);
}

void timer_label_show(TimerLabel* label, bool animated) {
    vesk_check(label);
    // Show and hide return early when the state already matches, so repeated calls never restart
    // the slide.
    if (!label->is_hidden) return;
    label->is_hidden = false;
    set_shown(label, true, animated);
}

void timer_label_hide(TimerLabel* label, bool animated) {
    vesk_check(label);
    if (label->is_hidden) return;
    label->is_hidden = true;
    set_shown(label, false, animated);
}
