// The transition overlay: the frozen picture, the cover that hides the change, the Press effect.
#include "transition_overlay.h"

#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

namespace {

// The snapshot and the pressed widget move down by up to this many pixels.
constexpr int32_t kPressPx = 3;

TransitionOverlay* as_overlay(void* obj) {
    return static_cast<TransitionOverlay*>(obj);
}

lv_obj_t* obj_of(TransitionOverlay* overlay) {
    return &overlay->base.base;
}

// Uses a translation, which leaves layout positions unchanged. The pressed widget is optional.
void set_press_offset(TransitionOverlay* overlay, int32_t offset) {
    lv_obj_set_style_translate_y(&overlay->snap->base.base, offset, 0);
    if (overlay->press_widget != nullptr) {
        lv_obj_set_style_translate_y(&overlay->press_widget->base, offset, 0);
    }
}

void press_exec(void* var, int32_t value) {
    set_press_offset(as_overlay(var), value);
}

// The cover's forward half has ended once the value reached its end or turned back: the snapshot
// goes, and the back half uncovers the new scene.
void hide_snapshot_at_turn(TransitionOverlay* overlay, const lv_anim_t* a, int32_t value) {
    if (a->playback_now || value == a->end_value) {
        widget_set_visible(&overlay->snap->base, false);
    }
}

// In the colour cover, opacity goes from 0 to 255 over the forward half and back to 0 over the
// back half. The snapshot is hidden from the turn on, so the uncovering shows the new scene.
void color_exec(lv_anim_t* a, int32_t value) {
    TransitionOverlay* overlay = as_overlay(a->var);
    lv_obj_set_style_opa(overlay->color, static_cast<lv_opa_t>(value), 0);
    hide_snapshot_at_turn(overlay, a, value);
}

void mask_exec(lv_anim_t* a, int32_t value) {
    hide_snapshot_at_turn(as_overlay(a->var), a, value);
}

// Runs after the back half. The snapshot is made visible again for the next show, the mask is
// paused and the whole overlay is hidden.
void cover_completed(lv_anim_t* a) {
    TransitionOverlay* overlay = as_overlay(a->var);
    widget_set_visible(&overlay->snap->base, true);
    anim_player_pause(overlay->mask);
    widget_set_visible(&overlay->base, false);
}

void delete_anims(TransitionOverlay* overlay) {
    // A null exec callback deletes every animation whose var is the overlay, covering both the
    // cover and the press animation.
    lv_anim_delete(overlay, nullptr);
}

lv_blend_mode_t blend_of(TransitionOverlayBlendMode mode) {
    switch (mode) {
        case TransitionOverlayBlendModeNormal:
            return LV_BLEND_MODE_NORMAL;
        case TransitionOverlayBlendModeMultiply:
            return LV_BLEND_MODE_MULTIPLY;
        case TransitionOverlayBlendModeAdd:
            return LV_BLEND_MODE_ADDITIVE;
    }
    // Reached only with a value outside the enum.
    vesk_crash("Invalid TransitionOverlayBlendMode value");
}

}  // namespace

void transition_overlay_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TransitionOverlay* overlay = as_overlay(obj);
    // Children are created in this order, so the snapshot lies at the bottom, the colour cover
    // above it and the mask on top.
    overlay->snap = snap_image_alloc(obj);
    overlay->color = lv_obj_create(obj);
    lv_obj_set_size(overlay->color, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_border_width(overlay->color, 0, 0);
    lv_obj_set_style_radius(overlay->color, 0, 0);
    lv_obj_set_style_bg_opa(overlay->color, LV_OPA_COVER, 0);
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    overlay->mask = anim_player_alloc(obj);
    widget_set_visible(&overlay->mask->base, false);
    overlay->press_widget = nullptr;
    // The preset is zeroed until set_preset fills it.
    overlay->preset = {};
    widget_set_visible(&overlay->base, false);
}

void transition_overlay_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    delete_anims(as_overlay(obj));
}

TransitionOverlay* transition_overlay_alloc(lv_obj_t* parent) {
    return widget_module_create<TransitionOverlay>(&transition_overlay_lvgl_class, parent);
}

void transition_overlay_free(TransitionOverlay* overlay) {
    vesk_check(overlay);
    lv_obj_delete(obj_of(overlay));
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    vesk_check(overlay);
    return &overlay->base;
}

void transition_overlay_set_preset(TransitionOverlay* overlay,
                                   const TransitionOverlayPreset* preset) {
    vesk_check(overlay && preset);
    // These range checks rely on each enum's last member being its highest value.
    vesk_check(preset->type <= TransitionOverlayTypeMask);
    vesk_check(preset->blend_mode <= TransitionOverlayBlendModeAdd);
    vesk_check(preset->effect <= TransitionOverlayEffectPress);
    // The preset is copied, so start reads it later without the caller's struct.
    overlay->preset = *preset;
    if (preset->type == TransitionOverlayTypeColor) {
        const Color c = preset->mask.color;
        lv_obj_set_style_bg_color(overlay->color, lv_color_make(c.red, c.green, c.blue), 0);
    } else {
        vesk_check(preset->mask.file_path);
        anim_player_set_source(overlay->mask, preset->mask.file_path);
        // The file is loaded but held paused until start.
        anim_player_pause(overlay->mask);
    }
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    vesk_check(overlay);
    // May be null; then only the snapshot is pressed.
    overlay->press_widget = widget;
}

void transition_overlay_show(TransitionOverlay* overlay) {
    vesk_check(overlay);
    // Cancels any transition still running, rewinds the mask to its "default" section and clears
    // the press offset, so each show starts from the same state.
    delete_anims(overlay);
    anim_player_pause(overlay->mask);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    set_press_offset(overlay, 0);
    widget_set_visible(&overlay->snap->base, true);
    // The display is captured before the overlay is made visible at the end of this method.
    snap_image_capture_display(overlay->snap);
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    widget_set_visible(&overlay->mask->base, false);
    widget_set_visible(&overlay->base, true);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    vesk_check(overlay);
    // A start without a preceding show does nothing.
    if (!widget_is_visible(&overlay->base)) return;
    const TransitionOverlayPreset& preset = overlay->preset;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, overlay);
    // The forward half (in_ms) covers and the back half (out_ms) uncovers. For example, 200 and
    // 400 ms give 600 ms in all, after which cover_completed runs.
    lv_anim_set_duration(&a, preset.timings.in_ms);
    lv_anim_set_playback_duration(&a, preset.timings.out_ms);
    lv_anim_set_completed_cb(&a, cover_completed);
    if (preset.type == TransitionOverlayTypeColor) {
        lv_obj_set_style_blend_mode(overlay->color, blend_of(preset.blend_mode), 0);
        // The cover starts transparent before it is unhidden, so the first frame shows no jump.
        lv_obj_set_style_opa(overlay->color, LV_OPA_TRANSP, 0);
        lv_obj_remove_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
        lv_anim_set_custom_exec_cb(&a, color_exec);
        lv_anim_set_values(&a, 0, 255);
        lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    } else {
        if (preset.blend_mode == TransitionOverlayBlendModeNormal) {
            vesk_crash("A mask transition blends by Multiply or Add");
        }
        widget_set_blend_mode(&overlay->mask->base,
                              preset.blend_mode == TransitionOverlayBlendModeMultiply
                                  ? WidgetBlendModeMultiply
                                  : WidgetBlendModeAdditive);
        widget_set_visible(&overlay->mask->base, true);
        anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
        anim_player_start(overlay->mask);
        lv_anim_set_custom_exec_cb(&a, mask_exec);
        // For a mask cover, the values 0 to 1 only time the two halves; the frame animation draws
        // the cover itself.
        lv_anim_set_values(&a, 0, 1);
    }
    lv_anim_start(&a);

    // The press moves 3 px down over in_ms with ease-in and back over in_ms as well. With in 200
    // and out 400 ms, the press is back at 0 at 400 ms, 200 ms before the cover ends.
    if (preset.effect == TransitionOverlayEffectPress) {
        lv_anim_t press;
        lv_anim_init(&press);
        lv_anim_set_var(&press, overlay);
        lv_anim_set_exec_cb(&press, press_exec);
        lv_anim_set_values(&press, 0, kPressPx);
        lv_anim_set_duration(&press, preset.timings.in_ms);
        lv_anim_set_playback_duration(&press, preset.timings.in_ms);
        lv_anim_set_path_cb(&press, lv_anim_path_ease_in);
        lv_anim_start(&press);
    }
}
