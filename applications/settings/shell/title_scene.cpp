/*
 * Runs the title scene's lifecycle. Enter adds the input hook, builds both cards under the GUI
 * lock and starts a periodic event-loop timer; exit frees the timer before it removes the hook and
 * the cards. Input arrives on the GUI thread and is forwarded as the look's open event, while the
 * timer and the scene events run on the application thread.
 */
#include "title_scene.h"

#include <vesk/core/check.h>

namespace {

constexpr uint32_t kWaveFirstMs = 1000;
constexpr uint32_t kWaveEveryMs = 5000;

// In "Gui": a short Ok or Start opens the list.
bool title_scene_input_callback(const InputEvent* event, void* context) {
    vesk_check(event != nullptr && context != nullptr);
    auto* scene = static_cast<TitleScene*>(context);
    // Other keys and other press types return false and stay unconsumed.
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyOk && event->key != InputKeyStart) return false;
    settings_shell_send_custom_event_from_gui(scene->shell, scene->look->open_event);
    return true;
}

void title_scene_wave(void* context) {
    auto* scene = static_cast<TitleScene*>(context);
    // The timer fires on the application thread, so it takes the GUI lock before touching the
    // card.
    gui_lock(scene->shell->gui);
    anim_title_card_run_background_anim(scene->front_card);
    gui_unlock(scene->shell->gui);
    // The periodic timer starts at 1000 ms and the first firing restarts it at 5000 ms, so waves
    // come 1 s, 6 s, 11 s and so on after enter.
    if (scene->is_timer_initial_run) {
        scene->is_timer_initial_run = false;
        vesk_event_loop_timer_start(scene->timer, kWaveEveryMs);
    }
}

}  // namespace

void title_scene_enter(TitleScene* scene, SettingsShell* shell, const TitleSceneLook* look) {
    vesk_check(scene != nullptr && shell != nullptr && look != nullptr);
    scene->shell = shell;
    scene->look = look;
    gui_lock(shell->gui);
    gui_layer_add_input_callback(gui_get_layer(shell->gui, GuiLayerIdMain),
                                 title_scene_input_callback, scene);
    scene->front_card = anim_title_card_alloc(&shell->front_scene_window->base);
    anim_title_card_set_title(scene->front_card, look->title);
    anim_title_card_set_icon(scene->front_card, look->front_icon);
    anim_title_card_run_icon_anim(scene->front_card,
                                  scene->is_not_first_enter ? "steady" : "enter");
    scene->back_card = title_card_alloc(&shell->back_scene_window->base);
    title_card_set_title(scene->back_card, look->title);
    title_card_set_icon(scene->back_card, look->back_icon);
    widget_set_visible(nav_bar_get_base(shell->back_nav_bar), false);
    gui_unlock(shell->gui);
    scene->is_not_first_enter = true;
    // Reset on every enter, so each visit waits 1 s again before switching to the 5 s period.
    scene->is_timer_initial_run = true;
    scene->timer = vesk_event_loop_timer_alloc(shell->event_loop, title_scene_wave,
                                               VeskEventLoopTimerTypePeriodic, scene);
    vesk_event_loop_timer_start(scene->timer, kWaveFirstMs);
}

bool title_scene_event(TitleScene* scene, const SceneManagerEvent* event) {
    if (event->type == SceneManagerEventTypeBack) return true;  // stays until replaced
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event != kSettingsShellEventAboutToExit) return false;
    gui_lock(scene->shell->gui);
    anim_title_card_run_icon_anim(scene->front_card, "exit");
    gui_unlock(scene->shell->gui);
    return true;
}

void title_scene_exit(TitleScene* scene) {
    // Freed first, so no wave can run on a card that is being freed.
    vesk_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(scene->shell->gui);
    gui_layer_remove_input_callback(gui_get_layer(scene->shell->gui, GuiLayerIdMain),
                                    title_scene_input_callback);
    anim_title_card_free(scene->front_card);
    title_card_free(scene->back_card);
    gui_unlock(scene->shell->gui);
    // Cleared because the data block outlives the visit.
    scene->front_card = nullptr;
    scene->back_card = nullptr;
}
