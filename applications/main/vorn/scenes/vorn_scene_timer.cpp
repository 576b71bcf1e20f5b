// The Timer scene: the running timer. It follows the timer service's events (stored by the
// subscriber in the timer thread, handled here in the application's thread), shows the progress
// on the indicator and the time left on the time label and the back card, plays the countdown,
// and drives the status lights, the smart-home switch and the front display's blanking from the
// state and the pause. With a custom theme in Work the time label shows for 5 s every 20 s, in
// the last 3 s and for 5 s after a change of the time.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>

#include "../vorn_app_i.h"
#include "../vorn_app_texts.h"
#include "vorn_scenes.h"

namespace {

constexpr char kTickSoundPath[] = "/ext/apps_assets/vorn/sounds/countdown_tick.snd";
constexpr char kFinishSoundPath[] = "/ext/apps_assets/vorn/sounds/countdown_finish.snd";
// The countdown plays a tick at 3, 2 and 1 seconds left and the finish sound at 0; at 3 s a
// blinking label is also brought up.
constexpr uint32_t kCountdownFromS = 3;
// Up and Down pass +5 and -5 to vorn_timer_add_time.
constexpr int32_t kTimeStepMinutes = 5;
// Together with kLabelShownMs this makes the blink cycle of 15 s hidden and 5 s shown, 20 s in
// all; on_label_timer tells the phases apart by these two intervals, so they must differ.
constexpr uint32_t kLabelHiddenMs = 15000;
constexpr uint32_t kLabelShownMs = 5000;

// Returns the scene's state record, which the scene manager owns and keeps between visits.
VornSceneTimer* scene_of(VornApp* app) {
    return static_cast<VornSceneTimer*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdTimer));
}

// In the timer thread: stores what the event carries and tells the loop; never waits.
void on_timer_event(const void* message, void* context) {
    const auto* event = static_cast<const VornTimerEvent*>(message);
    auto* scene = static_cast<VornSceneTimer*>(context);
    uint32_t bit = 0;
    switch (event->type) {
        case VornTimerEventTypeTick:
            scene->time_elapsed_s.store(event->tick.time_elapsed_s);
            scene->time_remaining_s.store(event->tick.time_remaining_s);
            bit = VornTimerEventBitTick;
            break;
        case VornTimerEventTypeModeChanged:
            scene->new_timer_mode.store(event->mode_changed.mode);
            bit = VornTimerEventBitModeChanged;
            break;
        case VornTimerEventTypeStateChanged:
            scene->timer_state.store(event->state_changed.state);
            bit = VornTimerEventBitStateChanged;
            break;
        case VornTimerEventTypeIntervalEnded:
            scene->is_force_ended.store(event->interval_ended.is_forced);
            bit = VornTimerEventBitIntervalEnded;
            break;
        case VornTimerEventTypePaused:
            scene->is_paused.store(event->paused.is_paused);
            bit = VornTimerEventBitPaused;
            break;
        default:
            return;  // profile changes and snapshots are not the scene's
    }
    // The loop is signalled only after the store, so its handler reads the value this event
    // carried or a later one; the default path returns before this and signals nothing.
    vesk_event_loop_set_custom_event(scene->event_loop, bit);
}

// In "Gui": the scene's keys (short presses) become its custom events.
bool on_input(const InputEvent* event, void* context) {
    // Long, repeat and release inputs are left unhandled, as are keys other than these four.
    if (event->type != InputTypeShort) return false;
    uint32_t custom;
    switch (event->key) {
        case InputKeyUp:
            custom = VornCustomEventTimeIncrement;
            break;
        case InputKeyDown:
            custom = VornCustomEventTimeDecrement;
            break;
        case InputKeyOk:
            custom = VornCustomEventTimerSkip;
            break;
        case InputKeyStart:
            custom = VornCustomEventStartShortPressed;
            break;
        default:
            return false;
    }
    vorn_post_custom_event_from_gui(static_cast<VornApp*>(context), custom);
    return true;
}

void apply_theme(VornApp* app, VornSceneTimer* scene) {
    // With the default theme only the flag changes; custom_preset may keep old paths, but
    // indicator_preset_of reads it only while is_custom_theme is set.
    if (vorn_theme_is_default(app->theme)) {
        scene->is_custom_theme = false;
        return;
    }
    VornThemeInfo info;
    vorn_theme_get_info(app->theme, &info);
    scene->is_custom_theme = true;
    // Zeroing the preset first means only one of its three paths is set, the one chosen below by
    // the file type.
    scene->custom_preset = {};
    // Copies at most 255 bytes and terminates by hand, because strncpy adds no terminator when the
    // source fills the buffer, so a longer path is cut. The preset points into this buffer, so it
    // stays valid as long as the scene record does.
    strncpy(scene->custom_bg_path, info.bg_path, sizeof(scene->custom_bg_path) - 1);
    scene->custom_bg_path[sizeof(scene->custom_bg_path) - 1] = '\0';
    switch (info.bg_type) {
        case VornThemeFileTypeImage:
            scene->custom_preset.foreground_config.image_path = scene->custom_bg_path;
            break;
        case VornThemeFileTypeAnim:
            scene->custom_preset.background_config.anim_path = scene->custom_bg_path;
            break;
        case VornThemeFileTypeLottieAnim:
            scene->custom_preset.progress_config.lottie_path = scene->custom_bg_path;
            break;
        default:
            vesk_crash("Invalid VornThemeFileType value");
    }
}

VornTimerState state_of(const VornSceneTimer* scene) {
    // The subscriber stores the state as a byte; this turns it back into the enum.
    return static_cast<VornTimerState>(scene->timer_state.load());
}

// Whether the time label hides now and then (a custom theme in Work).
bool label_blinks(const VornSceneTimer* scene) {
    return scene->is_custom_theme && state_of(scene) == VornTimerStateWork;
}

void start_label_timer(VornSceneTimer* scene, uint32_t ms) {
    // The label timer is one-shot, so each phase has to restart it with the next interval.
    vesk_event_loop_timer_start(scene->show_label_timer, vesk_ms_to_ticks(ms));
}

// The label's turn: after 15 s hidden it shows for 5 s, and the other way round.
void on_label_timer(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneTimer* scene = scene_of(app);
    // The interval last started tells which phase just ended: 15 s means the hidden phase ended
    // and the label now shows, 5 s means the shown phase ended and it hides.
    const uint32_t interval = vesk_event_loop_timer_get_interval(scene->show_label_timer);
    gui_lock(app->gui);
    if (interval == vesk_ms_to_ticks(kLabelHiddenMs)) {
        timer_label_show(scene->timer_label, true);
        gui_unlock(app->gui);
        start_label_timer(scene, kLabelShownMs);
    } else if (interval == vesk_ms_to_ticks(kLabelShownMs)) {
        timer_label_hide(scene->timer_label, true);
        gui_unlock(app->gui);
        start_label_timer(scene, kLabelHiddenMs);
    } else {
        vesk_crash("Invalid label timer interval");
    }
}

// The label shows now and for the next 5 s (a custom theme in Work).
void show_label_for_a_while(VornApp* app, VornSceneTimer* scene) {
    // Outside blinking mode nothing changes here.
    if (!label_blinks(scene)) return;
    gui_lock(app->gui);
    timer_label_show(scene->timer_label, true);
    gui_unlock(app->gui);
    // Restarting with 5 s puts the cycle into its shown phase, so the next expiry hides the label
    // and the 15 s phase follows.
    start_label_timer(scene, kLabelShownMs);
}

void on_tick(VornApp* app, VornSceneTimer* scene) {
    const uint32_t elapsed = scene->time_elapsed_s.load();
    const uint32_t remaining = scene->time_remaining_s.load();
    // The sum is taken in 64 bits so two large 32-bit counts cannot wrap. Example: 30 s elapsed
    // and 90 s left give 30 / 120 = 0.25.
    const uint64_t total = uint64_t{elapsed} + remaining;
    // A run of no length has no progress to show (0 / 0).
    const float progress = total == 0 ? 0.0f : static_cast<float>(elapsed) / total;
    char text[16];
    vorn_format_time_left(text, sizeof(text), remaining);
    gui_lock(app->gui);
    timer_indicator_set_progress(scene->timer_indicator, progress);
    timer_label_set_time(scene->timer_label, remaining);
    mirror_card_set_footer_primary_text(app->timer_card, text);
    gui_unlock(app->gui);
    // At 3 s left a blinking label is brought up for the countdown; this check runs before the
    // Infinite-mode return.
    if (remaining == kCountdownFromS) show_label_for_a_while(app, scene);
    // The Infinite mode plays no countdown sounds.
    if (scene->timer_mode == VornTimerModeInfinite) return;
    // remaining 3, 2 and 1 each play a tick and 0 plays the finish sound; 4 and above stay silent.
    if (remaining >= 1 && remaining <= kCountdownFromS) {
        vorn_play_sound(app, kTickSoundPath);
    } else if (remaining == 0) {
        vorn_play_sound(app, kFinishSoundPath);
    }
}

void on_mode_changed(VornApp* app, VornSceneTimer* scene) {
    // prev_timer_mode keeps the mode from before this change, which on_state_changed checks for
    // the infinite-to-counting transition.
    scene->prev_timer_mode = scene->timer_mode;
    scene->timer_mode = static_cast<VornTimerMode>(scene->new_timer_mode.load());
    // Only a counting mode shows the time label and the back card's footer.
    const bool counts = scene->timer_mode != VornTimerModeInfinite;
    gui_lock(app->gui);
    widget_set_visible(timer_label_get_base(scene->timer_label), counts);
    mirror_card_set_show_footer(app->timer_card, counts);
    gui_unlock(app->gui);
}

// The lights, the switch and the blanking after a change of state or pause.
void update_outputs(VornApp* app, VornSceneTimer* scene) {
    const auto state = static_cast<VornTimerState>(scene->timer_state.load());
    const bool paused = scene->is_paused.load();
    // A pause turns the lights off whatever the state; a state other than Work or Rest leaves them
    // as they were.
    if (paused) {
        vorn_set_status_lights(app, VornStatusLightsTypeOff);
    } else if (state == VornTimerStateWork) {
        vorn_set_status_lights(app, VornStatusLightsTypeWork);
    } else if (state == VornTimerStateRest) {
        vorn_set_status_lights(app, VornStatusLightsTypeRest);
    }
    // The switch is on and the front display unblanked only while Work runs unpaused; Rest, a
    // pause or any other state turns the switch off and blanks the display.
    const bool working = state == VornTimerStateWork && !paused;
    vorn_set_matter(app, working);
    vorn_set_front_display_blanking(app, !working);
}

const TimerIndicatorPreset* indicator_preset_of(VornSceneTimer* scene) {
    switch (state_of(scene)) {
        case VornTimerStateWork:
            // A custom theme replaces only the Work look; Rest keeps its table entry.
            if (scene->is_custom_theme) return &scene->custom_preset;
            // The Infinite mode uses the WorkBig entry, and the counting modes use the Work entry.
            return &vorn_timer_indicator_presets[scene->timer_mode == VornTimerModeInfinite
                                                     ? VornTimerIndicatorTypeWorkBig
                                                     : VornTimerIndicatorTypeWork];
        case VornTimerStateRest:
            return &vorn_timer_indicator_presets[VornTimerIndicatorTypeRest];
        default:
            // Other states return nullptr, and on_state_changed then keeps the indicator's current
            // preset.
            return nullptr;
    }
}

void on_state_changed(VornApp* app, VornSceneTimer* scene) {
    const VornTimerState state = state_of(scene);
    const TimerIndicatorPreset* preset = indicator_preset_of(scene);
    // counts is true only for Simple and Interval; Infinite and the unset VornTimerModeMax give
    // false.
    const bool counts =
        scene->timer_mode == VornTimerModeSimple || scene->timer_mode == VornTimerModeInterval;
    // The animated transition runs only when Work begins in a counting mode right after Infinite,
    // with the default theme. Because timer_enter sets both modes to VornTimerModeMax, the first
    // state change after entry never gets it.
    const TimerIndicatorTransition* transition =
        state == VornTimerStateWork && counts && scene->prev_timer_mode == VornTimerModeInfinite &&
                !scene->is_custom_theme
            ? &vorn_timer_indicator_transitions[VornTimerIndicatorTransitionTypeInfToSimple]
            : nullptr;
    // States other than Work and Rest get no label preset and leave the label and its blink timer
    // untouched.
    const TimerLabelPreset* label_preset =
        state == VornTimerStateWork   ? &vorn_timer_label_presets[VornTimerLabelTypeWork]
        : state == VornTimerStateRest ? &vorn_timer_label_presets[VornTimerLabelTypeRest]
                                      : nullptr;
    gui_lock(app->gui);
    if (preset != nullptr) timer_indicator_set_preset(scene->timer_indicator, preset, transition);
    if (label_preset != nullptr) {
        timer_label_set_preset(scene->timer_label, label_preset);
        // Blinking starts hidden with a background, in the 15 s phase; otherwise the label shows
        // steadily and any pending phase is cancelled.
        if (label_blinks(scene)) {
            timer_label_enable_background(scene->timer_label, true);
            timer_label_hide(scene->timer_label, false);
            start_label_timer(scene, kLabelHiddenMs);
        } else {
            timer_label_enable_background(scene->timer_label, false);
            timer_label_show(scene->timer_label, false);
            vesk_event_loop_timer_stop(scene->show_label_timer);
        }
    }
    gui_unlock(app->gui);
    // Outputs are updated after the GUI lock has been released.
    update_outputs(app, scene);
}

void on_paused(VornApp* app, VornSceneTimer* scene) {
    const bool paused = scene->is_paused.load();
    gui_lock(app->gui);
    // While paused the overlay shows and the back card's header hides.
    pause_overlay_show(scene->pause_overlay, paused);
    mirror_card_set_show_header(app->timer_card, !paused);
    // Resuming in blinking mode restarts the cycle from its hidden phase; a pause, or resuming
    // outside blinking mode, cancels any pending phase.
    if (!paused && label_blinks(scene)) {
        timer_label_hide(scene->timer_label, true);
        start_label_timer(scene, kLabelHiddenMs);
    } else {
        vesk_event_loop_timer_stop(scene->show_label_timer);
    }
    gui_unlock(app->gui);
    update_outputs(app, scene);
}

void on_interval_ended(VornApp* app, VornSceneTimer* scene) {
    const auto state = static_cast<VornTimerState>(scene->timer_state.load());
    // A forced end gives the Skip transition whatever the state; a natural end gives RestDone in
    // Rest and WorkDone otherwise.
    VornTransitionType transition = VornTransitionTypeWorkDone;
    if (scene->is_force_ended.load()) {
        transition = VornTransitionTypeSkip;
    } else if (state == VornTimerStateRest) {
        transition = VornTransitionTypeRestDone;
    }
    vorn_prepare_transition(app, transition);
    vorn_set_front_display_blanking(app, true);
    // An Interval run goes on through Progress, or ends through Ending once it is Idle.
    VornAppSceneId next = VornAppSceneIdFinish;
    // Example: an Interval run now in Rest or Work goes to Progress and one now Idle goes to
    // Ending, while Simple and Infinite runs go to Finish.
    if (scene->timer_mode == VornTimerModeInterval) {
        next = state == VornTimerStateIdle ? VornAppSceneIdEnding : VornAppSceneIdProgress;
    }
    scene_manager_next_scene(app->scene_manager, next);
}

void on_back(VornApp* app, VornSceneTimer* scene) {
    // While paused, Back only toggles the timer, the same call Start makes, and the scene stays;
    // otherwise the run is stopped and the app goes back to Start or exits.
    if (scene->is_paused.load()) {
        vorn_timer_toggle(app->vorn_timer);
        return;
    }
    vorn_timer_stop(app->vorn_timer);
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    // update_outputs leaves the display blanked in any state but unpaused Work, so it is unblanked
    // here before leaving.
    front_display_set_blanked(app->front_display, false);
    vorn_return_to_start_or_exit(app);
}

void timer_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneTimer* scene = scene_of(app);
    // Automatic updates stay paused for the whole visit; timer_exit resumes them.
    vorn_pause_autoupdates(app);
    apply_theme(app, scene);
    // VornTimerModeMax marks the mode as not yet known, so after the first mode change
    // prev_timer_mode is still Max and not Infinite.
    scene->timer_mode = VornTimerModeMax;
    scene->prev_timer_mode = VornTimerModeMax;
    if (app->show_timer_requested) {
        // The run is already on: its mode and state do not come again until they change.
        VornTimerRunInfo run_info;
        vorn_get_run_info(app, &run_info);
        // These values go into the same atomics the subscriber writes, so on_mode_changed and
        // on_state_changed below read them as if the events had arrived.
        scene->new_timer_mode.store(run_info.config.mode);
        scene->timer_state.store(run_info.state);
    }
    gui_lock(app->gui);
    // Key input comes from the main GUI layer; timer_exit removes this callback.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    lv_obj_t* window = &app->front_window->base;
    scene->timer_indicator = timer_indicator_alloc(window);
    scene->timer_label = timer_label_alloc(window);
    widget_set_align(timer_label_get_base(scene->timer_label), AlignRightMid);
    scene->pause_overlay = pause_overlay_alloc(window);
    mirror_card_set_show_header(app->timer_card, true);
    gui_unlock(app->gui);
    // A one-shot loop timer that drives the label's blink phases by calling on_label_timer with
    // the app as context.
    scene->show_label_timer = vesk_event_loop_timer_alloc(app->event_loop, on_label_timer,
                                                          VeskEventLoopTimerTypeOnce, app);
    // event_loop is set before subscribing, because on_timer_event uses it as soon as any event
    // arrives.
    scene->event_loop = app->event_loop;
    scene->timer_pubsub = vorn_timer_get_pubsub(app->vorn_timer);
    // The scene record is the subscriber's context and stays in place because the scene manager
    // owns it.
    scene->timer_sub = vesk_pubsub_subscribe(scene->timer_pubsub, on_timer_event, scene);
    // A run already under way has its mode and state replayed now; otherwise the timer starts only
    // after the subscription, so the events that follow the start reach the scene.
    if (app->show_timer_requested) {
        on_mode_changed(app, scene);
        on_state_changed(app, scene);
    } else {
        vorn_timer_start(app->vorn_timer);
    }
    vorn_start_transition(app);
}

bool timer_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneTimer* scene = scene_of(app);
    // Back is always consumed here, whether it resumes from a pause or ends the run.
    if (event->type == SceneManagerEventTypeBack) {
        on_back(app, scene);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case VornCustomEventTimerTick:
            on_tick(app, scene);
            return true;
        case VornCustomEventTimerModeChanged:
            on_mode_changed(app, scene);
            return true;
        case VornCustomEventTimerStateChanged:
            on_state_changed(app, scene);
            return true;
        case VornCustomEventTimerPaused:
            on_paused(app, scene);
            return true;
        case VornCustomEventTimerIntervalEnded:
            on_interval_ended(app, scene);
            return true;
        case VornCustomEventTimeIncrement:
            // Each press shows a blinking label for 5 s and then adds or takes away 5 minutes.
            show_label_for_a_while(app, scene);
            vorn_timer_add_time(app->vorn_timer, kTimeStepMinutes);
            return true;
        case VornCustomEventTimeDecrement:
            show_label_for_a_while(app, scene);
            vorn_timer_add_time(app->vorn_timer, -kTimeStepMinutes);
            return true;
        case VornCustomEventTimerSkip:
            // Skip works only in Interval mode while unpaused, and the transition is started
            // before the timer is told to skip; the key is consumed either way.
            if (scene->timer_mode == VornTimerModeInterval && !scene->is_paused.load()) {
                vorn_prepare_transition(app, VornTransitionTypeSkip);
                vorn_start_transition(app);
                vorn_timer_skip(app->vorn_timer);
            }
            return true;
        case VornCustomEventStartShortPressed:
            vorn_timer_toggle(app->vorn_timer);
            return true;
        case VornCustomEventReturnToStart:
            // Unlike Back, this path does not stop the timer before returning.
            vorn_prepare_transition(app, VornTransitionTypeAutomatic);
            vorn_return_to_start_or_exit(app);
            return true;
        case VornCustomEventAppConfigChanged:
            // Only the scene's theme fields change here; the indicator takes the new look at the
            // next state change, when on_state_changed picks its preset.
            apply_theme(app, scene);
            return true;
        default:
            return false;
    }
}

void timer_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneTimer* scene = scene_of(app);
    // Clearing the request makes the next entry start a new run, unless another request sets it
    // again.
    app->show_timer_requested = false;
    vorn_set_status_lights(app, VornStatusLightsTypeOff);
    vorn_set_matter(app, false);
    // The label timer and the subscription are released before the widgets, so no new phase or
    // timer event is raised for widgets freed below.
    vesk_event_loop_timer_free(scene->show_label_timer);
    scene->show_label_timer = nullptr;
    vesk_pubsub_unsubscribe(scene->timer_pubsub, scene->timer_sub);
    scene->timer_sub = nullptr;
    // The pause and forced-end flags are reset because the record is kept between visits, and
    // on_back or update_outputs could read them before any event sets them.
    scene->is_force_ended.store(false);
    scene->is_paused.store(false);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    timer_indicator_free(scene->timer_indicator);
    timer_label_free(scene->timer_label);
    pause_overlay_free(scene->pause_overlay);
    gui_unlock(app->gui);
    // The handles are cleared so the kept record holds no pointers to freed widgets.
    scene->timer_indicator = nullptr;
    scene->timer_label = nullptr;
    scene->pause_overlay = nullptr;
    vorn_resume_autoupdates(app);
}

}  // namespace

const Scene vorn_scene_timer = {timer_enter, timer_exit, timer_event, sizeof(VornSceneTimer)};
