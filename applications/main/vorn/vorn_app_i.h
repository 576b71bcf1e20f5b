// The focus timer application's object and what its scenes use of it: the records it holds, the
// widgets every scene shares (the front window, the back column with the navigation bar and the
// back window, the timer card), the tables, and the operations of vorn_app_ops.cpp. Everything
// here runs in the application's thread unless it says otherwise.
#pragma once

#include <stdint.h>

#include <audio.h>
#include <front_display.h>
#include <gui.h>
#include <flex_layout.h>
#include <mirror_card.h>
#include <nav_bar.h>
#include <scene_manager/scene_manager.h>
#include <status_lights.h>
#include <transition_overlay.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/service_call.h>
#include <vorn_timer.h>
#include <widget.h>

#include "vorn.h"
#include "vorn_app_arguments.h"
#include "vorn_app_requests.h"
#include "vorn_theme.h"

inline constexpr char kVornAppTag[] = "Vorn";

typedef struct {
    const char* header_img_path;
    const char* start_anim_path;
    VornTimerProfileId timer_profile_id;
} VornAppGlobalPreset;

// Custom events of the scene manager; 0..127 are menu and list indexes.
typedef enum : uint32_t {
    VornCustomEventIndexMax = 128,
    VornCustomEventTimerTick = 129,
    VornCustomEventTimerModeChanged = 130,
    VornCustomEventTimerStateChanged = 131,
    VornCustomEventTimerIntervalEnded = 132,
    VornCustomEventTimerPaused = 133,
    VornCustomEventTimerSkip = 134,
    VornCustomEventTimeIncrement = 135,
    VornCustomEventTimeDecrement = 136,
    VornCustomEventStartPressed = 137,   // declared, not sent
    VornCustomEventStartReleased = 138,  // declared, not sent
    VornCustomEventStartShortPressed = 139,
    VornCustomEventOkShortPressed = 140,
    VornCustomEventReturnToStart = 141,
    VornCustomEventAnimationCompleted = 142,
    VornCustomEventAppConfigChanged = 143,
    VornCustomEventMax = 144,
} VornCustomEvent;

typedef enum : uint8_t {
    VornTransitionTypeDefault = 0,
    VornTransitionTypeAutomatic = 1,
    VornTransitionTypeSkip = 2,
    VornTransitionTypeSelect = 3,
    VornTransitionTypeWork = 4,
    VornTransitionTypeRest = 5,
    VornTransitionTypeWorkDone = 6,
    VornTransitionTypeRestDone = 7,
    VornTransitionTypeEnding = 8,
    VornTransitionTypeMax = 9,
} VornTransitionType;

typedef enum : uint8_t {
    VornStatusLightsTypeOff = 0,
    VornStatusLightsTypeWork = 1,
    VornStatusLightsTypeRest = 2,
    VornStatusLightsTypeMax = 3,
} VornStatusLightsType;

typedef struct {
    StatusLightsPreset preset;
    Color color;
} VornStatusLightsPreset;

extern const VornAppGlobalPreset vorn_app_global_presets[VornAppPresetIdMax];
extern const VornStatusLightsPreset vorn_status_lights[VornStatusLightsTypeMax];
extern const TransitionOverlayPreset vorn_transitions[VornTransitionTypeMax];

// Bits of the application loop's custom events, set by the Timer scene's subscriber in the timer
// thread; each becomes the custom event of the same name (vorn_app.cpp).
typedef enum : uint32_t {
    VornTimerEventBitModeChanged = 1u << 0,
    VornTimerEventBitStateChanged = 1u << 1,
    VornTimerEventBitPaused = 1u << 2,
    VornTimerEventBitTick = 1u << 3,
    VornTimerEventBitIntervalEnded = 1u << 4,
} VornTimerEventBit;

struct VornApp {
    VeskEventLoop* event_loop;
    VeskMessageQueue* input_queue;  // InputEvent: short Back from the GUI hook
    VeskMessageQueue* event_queue;  // uint32_t: custom events for the scene manager
    VornAppRequestQueue api_queue;  // the timer service's requests (vorn_app_requests.h)
    SceneManager* scene_manager;
    VornTimer* vorn_timer;
    StatusLights* status_lights;
    FrontDisplaySrv* front_display;
    Audio* audio;
    Gui* gui;
    void* updater;  // Updater*, or null when it was missing at the start (its calls skipped)
    void* matter;   // the same
    Widget* front_window;
    FlexLayout* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    MirrorCard* timer_card;
    NavBar* nav_bar;
    VornTheme* theme;
    VornAppRunMode run_mode;
    VornAppConfig config;
    VornAppPresetId preset_id;
    bool show_timer_requested;
    bool is_closing;  // the end has begun: requests are answered as no-ops
    bool updater_skip_logged;
    bool matter_skip_logged;
};

// Operations of the scenes.
void vorn_send_custom_event(VornApp* app, uint32_t event);
// From "Gui" (input hooks and widget callbacks): never waits; a full queue drops the event.
void vorn_post_custom_event_from_gui(VornApp* app, uint32_t event);
void vorn_prepare_transition(VornApp* app, VornTransitionType type);
void vorn_start_transition(VornApp* app);
void vorn_set_status_lights(VornApp* app, VornStatusLightsType type);
void vorn_set_matter(VornApp* app, bool on);
void vorn_set_front_display_blanking(VornApp* app, bool blanked);
// The back shows the timer card (without its header and footer) in place of the navigation bar.
void vorn_show_timer_card(VornApp* app);
void vorn_push_location(VornApp* app, const char* name);
void vorn_pop_location(VornApp* app);
bool vorn_return_to_start_scene(VornApp* app);
void vorn_exit(VornApp* app);
void vorn_apply_app_config(VornApp* app);
void vorn_pause_autoupdates(VornApp* app);
void vorn_resume_autoupdates(VornApp* app);
void vorn_play_sound(VornApp* app, const char* path);
const VornAppGlobalPreset* vorn_get_global_preset(VornApp* app);
VornTimerProfileId vorn_get_profile_id(VornApp* app);
void vorn_get_timer_preset(VornApp* app, VornTimerPreset* preset);
void vorn_set_timer_preset(VornApp* app, const VornTimerPreset* preset);
void vorn_load_app_config(VornApp* app);
// The run information (a blocking request of the timer service).
void vorn_get_run_info(VornApp* app, VornTimerRunInfo* run_info);
// Back to Start, or the application ends when Start is not in the stack.
void vorn_return_to_start_or_exit(VornApp* app);
// [Skip], then the scene (a VornAppSceneId): how short Start or Ok jump ahead.
void vorn_skip_to_scene(VornApp* app, uint32_t scene_id);
// [Default], then back to Start or the end: how the interval flow's scenes leave.
void vorn_leave_to_start(VornApp* app);
// The events of a scene that shows a waiting or ended run (Progress, Ending): Back and
// ReturnToStart leave it for Start without stopping the run; short Start skips to `skip_to` (a
// VornAppSceneId) unless the scene is leaving. True when the event was one of these.
bool vorn_waiting_scene_event(VornApp* app, const SceneManagerEvent* event, bool is_leaving,
                              uint32_t skip_to);
// Whether the run is an Interval run in the state a scene of the interval flow was entered for:
// a run that changed under the scene (an adopted snapshot raced it) is not, and the scene goes
// back to Start instead.
bool vorn_run_is_interval_in(const VornTimerRunInfo* run_info, VornTimerState state);
bool vorn_run_is_interval_waiting(const VornTimerRunInfo* run_info);
// A scene entered for a run that changed: it marks itself leaving and posts ReturnToStart.
void vorn_leave_changed_run(VornApp* app, bool* is_leaving);
// Reads the run for Progress or Next: false (and leaving) unless it waits between two intervals.
bool vorn_read_waiting_run(VornApp* app, VornTimerRunInfo* run_info, bool* is_leaving);
// The events every set-up scene shares: Back pops the navigation bar's location and is not
// consumed (the scene manager goes back); ReturnToStart goes back to Start or ends the
// application. True when the event was consumed here.
bool vorn_setup_scene_event(VornApp* app, const SceneManagerEvent* event);
// Whether the backup-SRAM record's Debug flag is set (the set-up's "Demo mode" shows then).
bool vorn_is_debug_enabled(void);
// In "Gui": the input hook of the scenes whose only key is short Start (StartShortPressed).
bool vorn_start_key_hook(const InputEvent* event, void* context);

// Under the GUI lock: the root of the main layer on a display.
lv_obj_t* vorn_main_root(VornApp* app, GuiDisplayId display);
