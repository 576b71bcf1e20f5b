// The desktop's overlay on the front display's System layer: a black cover that fades in while
// the switch moves, and a mask animation blended by multiply over the new application.
#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

#include "desktop_i.h"

namespace {

constexpr char kMaskPath[] =
    "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim";
// Also 100 ms: the desktop's start delay, so the front is black by the time the stop is asked for.
constexpr uint32_t kFadeMs = 100;

// Cast to lv_opa_t for the style; the animation's values run from LV_OPA_TRANSP to LV_OPA_COVER.
void set_fade_opacity(void* object, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(object), static_cast<lv_opa_t>(value), 0);
}

// Hides the mask once its section has played.
void on_mask_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void*) {
    // The pause stops the player on the last frame, and the mask stays hidden until the next hide
    // picks a section.
    if (info->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
    }
}

}  // namespace

// Both parts are children of the front display's System-layer root, created under the GUI lock.
// The fade starts as fully transparent black. A failed load leaves mask_anim null, which
// desktop_overlay_hide checks.
DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    auto* overlay = static_cast<DesktopOverlay*>(memmgr_calloc(1, sizeof(DesktopOverlay)));
    overlay->gui = gui;
    gui_lock(gui);
    Widget* root =
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = widget_alloc(&root->base);
    widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0, 0});
    widget_set_visible(overlay->fade_out_widget, false);
    overlay->mask_anim = anim_player_alloc(&root->base);
    Widget* mask = anim_player_get_base(overlay->mask_anim);
    widget_set_visible(mask, false);
    widget_set_blend_mode(mask, WidgetBlendModeMultiply);
    if (anim_player_set_source(overlay->mask_anim, kMaskPath)) {
        // Parked paused on "default", so nothing plays until a direction section is chosen.
        anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, "default");
        anim_player_pause(overlay->mask_anim);
        anim_player_set_frame_callback(overlay->mask_anim, on_mask_frame, nullptr);
    } else {
        // Without its file the mask is never shown.
        anim_player_free(overlay->mask_anim);
        overlay->mask_anim = nullptr;
    }
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    vesk_check(type <= DesktopOverlayTransitionTypeNone);
    // Each Up or Down show restarts the fade from transparent. None touches no widget and takes no
    // lock.
    if (type != DesktopOverlayTransitionTypeNone) {
        gui_lock(overlay->gui);
        lv_obj_t* fade = &overlay->fade_out_widget->base;
        widget_set_visible(overlay->fade_out_widget, true);
        set_fade_opacity(fade, LV_OPA_TRANSP);
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, fade);
        lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
        lv_anim_set_duration(&anim, kFadeMs);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_set_exec_cb(&anim, set_fade_opacity);
        lv_anim_start(&anim);
        gui_unlock(overlay->gui);
    }
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    vesk_check(type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    // The running fade is deleted first, so its callback stops setting the opacity of the hidden
    // cover.
    lv_anim_delete(&overlay->fade_out_widget->base, set_fade_opacity);
    widget_set_visible(overlay->fade_out_widget, false);
    if (type != DesktopOverlayTransitionTypeNone && overlay->mask_anim != nullptr) {
        const char* section =
            type == DesktopOverlayTransitionTypeDown ? "left_to_right" : "right_to_left";
        // A section missing from the file leaves the mask hidden.
        if (anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, section)) {
            widget_set_visible(anim_player_get_base(overlay->mask_anim), true);
            anim_player_start(overlay->mask_anim);
        }
    }
    gui_unlock(overlay->gui);
    // Cleared even when no mask plays, so desktop_overlay_is_shown turns false at once.
    overlay->show_requested = false;
}

bool desktop_overlay_is_shown(const DesktopOverlay* overlay) {
    return overlay->show_requested;
}
