// The operations the scenes share: transitions, lights, the smart-home switch, blanking, the
// navigation bar's locations, the way back to Start, and the look of the slot.
#include <updater.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk_hal_nvm.h>

#include <matter.h>

#include "scenes/vorn_scenes.h"
#include "vorn_app_i.h"

// The caller must hold the GUI lock; the result is the main layer's root on the given display.
lv_obj_t* vorn_main_root(VornApp* app, GuiDisplayId display) {
    return &gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), display)->base;
}

// Only sets the overlay's preset and shows it; the animation does not run until
// `vorn_start_transition`.
void vorn_prepare_transition(VornApp* app, VornTransitionType type) {
    vesk_check(type < VornTransitionTypeMax);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &vorn_transitions[type]);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void vorn_start_transition(VornApp* app) {
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void vorn_set_status_lights(VornApp* app, VornStatusLightsType type) {
    vesk_check(type < VornStatusLightsTypeMax);
    // Each light type is looked up in `vorn_status_lights`, and the check above keeps the index
    // inside the table.
    status_lights_run_preset(app->status_lights, vorn_status_lights[type].preset,
                             vorn_status_lights[type].color);
}

// The smart-home switch, when the Matter service ran when the application started; otherwise a
// call that would set it is skipped.
void vorn_set_matter(VornApp* app, bool on) {
    // With the switch disabled in the config, nothing happens and nothing is logged.
    if (!app->config.is_smart_home_enabled) return;
    if (app->matter != nullptr) {
        matter_set_switch_state(static_cast<Matter*>(app->matter), on);
        return;
    }
    // The skip is logged only once for each application object.
    if (!app->matter_skip_logged) {
        vesk_log_info(kVornAppTag, "Smart-home switch not available: %s skipped",
                      on ? "on" : "off");
        app->matter_skip_logged = true;
    }
}

void vorn_set_front_display_blanking(VornApp* app, bool blanked) {
    // With show-work-only disabled, the display is always unblanked, whatever `blanked` asks.
    front_display_set_blanked(app->front_display,
                              app->config.is_show_work_only_enabled ? blanked : false);
}

// Without the updater's record at the start, pausing and resuming is skipped (logged once).
void vorn_pause_autoupdates(VornApp* app) {
    if (app->updater != nullptr) {
        updater_pause_autoupdates(static_cast<Updater*>(app->updater));
        return;
    }
    // Later calls after the first skip return silently.
    if (app->updater_skip_logged) return;
    vesk_log_info(kVornAppTag, "Updater not available: automatic updates not paused");
    app->updater_skip_logged = true;
}

void vorn_resume_autoupdates(VornApp* app) {
    // Resuming without the updater is skipped silently; only pausing logs.
    if (app->updater != nullptr) updater_resume_autoupdates(static_cast<Updater*>(app->updater));
}

void vorn_play_sound(VornApp* app, const char* path) {
    vesk_log_debug(kVornAppTag, "Playing %s", path);
    audio_play_file(app->audio, path);
}

void vorn_show_timer_card(VornApp* app) {
    gui_lock(app->gui);
    // The navigation bar is hidden so the card takes its place; the card's header and footer are
    // turned off.
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    gui_unlock(app->gui);
}

void vorn_push_location(VornApp* app, const char* name) {
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

void vorn_pop_location(VornApp* app) {
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

// False when Start is not in the scene stack; the stack is then unchanged.
bool vorn_return_to_start_scene(VornApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(app->scene_manager,
                                                             VornAppSceneIdStart);
}

void vorn_return_to_start_or_exit(VornApp* app) {
    if (!vorn_return_to_start_scene(app)) vorn_exit(app);
}

void vorn_skip_to_scene(VornApp* app, uint32_t scene_id) {
    // The skip transition is prepared before the next scene enters.
    vorn_prepare_transition(app, VornTransitionTypeSkip);
    scene_manager_next_scene(app->scene_manager, scene_id);
}

void vorn_leave_to_start(VornApp* app) {
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    vorn_return_to_start_or_exit(app);
}

bool vorn_waiting_scene_event(VornApp* app, const SceneManagerEvent* event, bool is_leaving,
                              uint32_t skip_to) {
    const bool custom = event->type == SceneManagerEventTypeCustom;
    // Back and ReturnToStart both leave for Start without touching the run.
    if (event->type == SceneManagerEventTypeBack ||
        (custom && event->event == VornCustomEventReturnToStart)) {
        vorn_leave_to_start(app);
        return true;
    }
    if (custom && event->event == VornCustomEventStartShortPressed) {
        // Short Start is consumed even while the scene is leaving, so no second handler acts on
        // it.
        if (!is_leaving) vorn_skip_to_scene(app, skip_to);
        return true;
    }
    return false;
}

bool vorn_run_is_interval_in(const VornTimerRunInfo* run_info, VornTimerState state) {
    return run_info->config.mode == VornTimerModeInterval && run_info->state == state;
}

// A run between two intervals waits in the state of the next one, which is never the first.
bool vorn_run_is_interval_waiting(const VornTimerRunInfo* run_info) {
    // Example: a run in Work with `current_interval_idx` 0 is its first interval, not a wait, so
    // the result is false.
    return run_info->current_interval_idx > 0 && run_info->config.interval.cycles_count > 0 &&
           (vorn_run_is_interval_in(run_info, VornTimerStateWork) ||
            vorn_run_is_interval_in(run_info, VornTimerStateRest));
}

void vorn_leave_changed_run(VornApp* app, bool* is_leaving) {
    *is_leaving = true;
    vorn_send_custom_event(app, VornCustomEventReturnToStart);
}

bool vorn_read_waiting_run(VornApp* app, VornTimerRunInfo* run_info, bool* is_leaving) {
    // This is a blocking request to the timer service.
    vorn_get_run_info(app, run_info);
    if (vorn_run_is_interval_waiting(run_info)) return true;
    vorn_leave_changed_run(app, is_leaving);
    return false;
}

bool vorn_start_key_hook(const InputEvent* event, void* context) {
    // Runs in "Gui", so it posts through the non-waiting path and consumes only short Start.
    if (event->type != InputTypeShort || event->key != InputKeyStart) return false;
    vorn_post_custom_event_from_gui(static_cast<VornApp*>(context),
                                    VornCustomEventStartShortPressed);
    return true;
}

bool vorn_setup_scene_event(VornApp* app, const SceneManagerEvent* event) {
    if (event->type == SceneManagerEventTypeBack) {
        vorn_pop_location(app);
        // Back is not consumed, so the scene manager still goes back once the location has been
        // popped.
        return false;
    }
    if (event->type == SceneManagerEventTypeCustom &&
        event->event == VornCustomEventReturnToStart) {
        vorn_return_to_start_or_exit(app);
        return true;
    }
    return false;
}

bool vorn_is_debug_enabled(void) {
    return vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
}

void vorn_exit(VornApp* app) {
    // Only stops the loop; `vorn_app` frees the application once `vorn_event_loop_run` returns.
    vesk_event_loop_stop(app->event_loop);
}

void vorn_apply_app_config(VornApp* app) {
    // A theme name that cannot be read falls back to the default theme, so the scenes are always
    // told of a usable theme.
    if (!vorn_theme_read(app->theme, app->config.theme_name)) {
        vesk_log_warn(kVornAppTag, "Setting default theme");
        vorn_theme_set_default(app->theme);
    }
    vorn_send_custom_event(app, VornCustomEventAppConfigChanged);
}

const VornAppGlobalPreset* vorn_get_global_preset(VornApp* app) {
    vesk_check(app->preset_id < VornAppPresetIdMax);
    return &vorn_app_global_presets[app->preset_id];
}

VornTimerProfileId vorn_get_profile_id(VornApp* app) {
    return vorn_get_global_preset(app)->timer_profile_id;
}

void vorn_get_timer_preset(VornApp* app, VornTimerPreset* preset) {
    vorn_timer_get_preset(app->vorn_timer, vorn_get_profile_id(app), preset);
}

void vorn_set_timer_preset(VornApp* app, const VornTimerPreset* preset) {
    vorn_timer_set_preset(app->vorn_timer, vorn_get_profile_id(app), preset);
}

void vorn_load_app_config(VornApp* app) {
    VornTimerPreset preset;
    vorn_get_timer_preset(app, &preset);
    // The application's look is stored in the timer preset of the profile that the global preset
    // names.
    app->config = preset.app_config;
}

void vorn_get_run_info(VornApp* app, VornTimerRunInfo* run_info) {
    vorn_timer_get_run_info(app->vorn_timer, run_info);
}
