// The pause overlay: the blurred, dimmed picture, the blinking icon with its text, the shimmer.
#include "pause_overlay.h"

#include <gui_widgets/flex_box.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/image.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

namespace {

constexpr char kPauseIconPath[] = "/ext/apps_assets/vorn/images/pause_5x5.bin";
constexpr char kShimmerPath[] = "/ext/apps_assets/vorn/animations/transition_pause_72x16.anim";
// Blur at full strength and a dim of 160 applied to the captured picture.
constexpr uint8_t kBlur = 255;
constexpr uint8_t kDim = 160;
// After 416 ms the icon fades out over 666 ms and back over 666 ms, repeating forever: a 1332 ms
// cycle.
constexpr uint32_t kBlinkMs = 666;
constexpr uint32_t kBlinkDelayMs = 416;
// The row slides from y = -4 down to its resting y = -1 over 333 ms, starting after 83 ms.
constexpr uint32_t kSlideMs = 333;
constexpr uint32_t kSlideDelayMs = 83;
constexpr int32_t kSlideFromY = -4;
constexpr int32_t kLayoutY = -1;  // centred 1 px above the middle
constexpr uint32_t kFadeOutMs = 200;

PauseOverlay* as_overlay(void* obj) {
    return static_cast<PauseOverlay*>(obj);
}

void opa_exec(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), 0);
}

void y_exec(void* var, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), value);
}

// Reveals the row only when the slide begins, so it never sits at its resting place during the 83
// ms delay.
void slide_started(lv_anim_t* a) {
    lv_obj_remove_flag(static_cast<lv_obj_t*>(a->var), LV_OBJ_FLAG_HIDDEN);
}

// Hides the overlay once the fade has ended; its opacity stays at 0 until the next show restores
// it.
void fade_out_completed(lv_anim_t* a) {
    lv_obj_add_flag(static_cast<lv_obj_t*>(a->var), LV_OBJ_FLAG_HIDDEN);
}

// Deletes by variable: the fade is keyed to the overlay object, the slide to the row and the blink
// to the icon.
void delete_anims(PauseOverlay* overlay) {
    lv_anim_delete(&overlay->base.base, nullptr);
    lv_anim_delete(overlay->layout, nullptr);
    lv_anim_delete(overlay->pause_img, nullptr);
}

}  // namespace

// Children are created back to front, so the snapshot lies behind the icon row and the additive
// shimmer is drawn over both.
void pause_overlay_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    PauseOverlay* overlay = as_overlay(obj);
    overlay->snap = snap_image_alloc(obj);
    snap_image_set_effect(overlay->snap, SnapImageEffectBlur, kBlur);
    snap_image_set_effect(overlay->snap, SnapImageEffectDim, kDim);

    FlexBox* box = flex_box_alloc(obj);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 4);
    overlay->layout = &box->base.base;
    lv_obj_t* row = overlay->layout;
    lv_obj_align(row, LV_ALIGN_CENTER, 0, kLayoutY);
    Image* icon = image_alloc(row);
    image_set_source(icon, kPauseIconPath);
    overlay->pause_img = &icon->base.base;
    lv_obj_t* text = lv_label_create(row);
    lv_obj_set_style_text_color(text, lv_color_white(), 0);
    lv_obj_set_style_text_font(text, lv_theme_get_font_normal(obj), 0);
    lv_label_set_text(text, "PAUSED");

    overlay->mask = anim_player_alloc(obj);
    widget_set_blend_mode(&overlay->mask->base, WidgetBlendModeAdditive);
    anim_player_set_source(overlay->mask, kShimmerPath);
    // The shimmer waits paused until the overlay is shown.
    anim_player_pause(overlay->mask);

    widget_set_visible(&overlay->base, false);
}

void pause_overlay_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    delete_anims(as_overlay(obj));
}

PauseOverlay* pause_overlay_alloc(lv_obj_t* parent) {
    return widget_module_create<PauseOverlay>(&pause_overlay_lvgl_class, parent);
}

void pause_overlay_free(PauseOverlay* overlay) {
    vesk_check(overlay);
    lv_obj_delete(&overlay->base.base);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    vesk_check(overlay);
    return &overlay->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool show) {
    vesk_check(overlay);
    lv_obj_t* obj = &overlay->base.base;
    // Clears any running animation first, so a show during a fade is not hidden afterwards by
    // fade_out_completed, and repeated calls never stack animations.
    delete_anims(overlay);
    if (!show) {
        // A blink cut short may leave the icon partly transparent; it is reset to opaque for the
        // next show.
        lv_obj_set_style_opa(overlay->pause_img, LV_OPA_COVER, 0);
        lv_anim_t fade;
        lv_anim_init(&fade);
        lv_anim_set_var(&fade, obj);
        lv_anim_set_exec_cb(&fade, opa_exec);
        lv_anim_set_values(&fade, 255, 0);
        lv_anim_set_duration(&fade, kFadeOutMs);
        lv_anim_set_path_cb(&fade, lv_anim_path_ease_in_out);
        lv_anim_set_completed_cb(&fade, fade_out_completed);
        lv_anim_start(&fade);
        return;
    }
    // On a first show the overlay is still hidden here, so the snapshot is of the scene beneath
    // it.
    snap_image_capture_display(overlay->snap);

    lv_anim_t blink;
    lv_anim_init(&blink);
    lv_anim_set_var(&blink, overlay->pause_img);
    lv_anim_set_exec_cb(&blink, opa_exec);
    lv_anim_set_values(&blink, 255, 0);
    lv_anim_set_duration(&blink, kBlinkMs);
    lv_anim_set_delay(&blink, kBlinkDelayMs);
    lv_anim_set_playback_duration(&blink, kBlinkMs);
    lv_anim_set_repeat_count(&blink, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&blink, lv_anim_path_ease_in_out);
    lv_anim_start(&blink);

    lv_anim_t slide;
    lv_anim_init(&slide);
    lv_anim_set_var(&slide, overlay->layout);
    lv_anim_set_exec_cb(&slide, y_exec);
    lv_anim_set_values(&slide, kSlideFromY, kLayoutY);
    lv_anim_set_duration(&slide, kSlideMs);
    lv_anim_set_delay(&slide, kSlideDelayMs);
    lv_anim_set_path_cb(&slide, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&slide, 614, 0, 307, 3072);
    lv_anim_set_start_cb(&slide, slide_started);
    lv_anim_start(&slide);

    // Undoes the zero opacity left by the last fade-out.
    lv_obj_set_style_opa(obj, LV_OPA_COVER, 0);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    anim_player_start(overlay->mask);
    // Hidden until the slide's start callback reveals it.
    lv_obj_add_flag(overlay->layout, LV_OBJ_FLAG_HIDDEN);
    widget_set_visible(&overlay->base, true);
}
