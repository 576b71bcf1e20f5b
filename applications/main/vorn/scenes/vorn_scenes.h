// The application's scenes, indexed by VornAppSceneId, with the state records of those that have
// one (owned by the scene manager, zeroed when the application starts, kept between visits).
#pragma once

#include <atomic>

#include <anim_menu.h>
#include <anim_player.h>
#include <flex_box.h>
#include <flex_layout.h>
#include <menu.h>
#include <var_item_list.h>
#include <overview_label.h>
#include <pause_overlay.h>
#include <progress_counter.h>
#include <progress_view.h>
#include <prompt_overlay.h>
#include <summary_label.h>
#include <summary_view.h>
#include <theme_picker.h>
#include <timer_indicator.h>
#include <timer_label.h>
#include <scene_manager/scene_manager.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/pubsub.h>
#include <vorn.h>
#include <vorn_timer.h>

#include "run_later.h"
#include "theme_picker_model.h"
#include "vorn_setup_timer_values.h"

typedef enum : uint32_t {
    VornAppSceneIdStart = 0,
    VornAppSceneIdOverview = 1,
    VornAppSceneIdTimer = 2,
    VornAppSceneIdNext = 3,
    VornAppSceneIdProgress = 4,
    VornAppSceneIdEnding = 5,
    VornAppSceneIdFinish = 6,
    VornAppSceneIdSetup = 7,
    VornAppSceneIdSetupTimer = 8,
    VornAppSceneIdSetupTheme = 9,
    VornAppSceneIdSetupSmartHome = 10,
    VornAppSceneIdShowTimer = 11,
    VornAppSceneIdMax = 12,
} VornAppSceneId;

typedef enum : uint32_t {
    VornSceneStartMenuIndexStart = 0,
    VornSceneStartMenuIndexSetup = 1,
} VornSceneStartMenuIndex;

typedef struct {
    FlexLayout* front_layout;
    AnimPlayer* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
} VornSceneStart;

typedef struct {
    AnimPlayer* front_bg_anim;
    OverviewLabel* front_overview_label;
    RunLater* run_later;
    bool is_leaving;  // entered in a mode it cannot show: it goes back to Start
} VornSceneOverview;

// The fields the subscriber writes in the timer thread are atomic words and bytes, each stored
// before the loop is told.
typedef enum : uint8_t {
    VornTimerIndicatorTypeWork = 0,
    VornTimerIndicatorTypeRest = 1,
    VornTimerIndicatorTypeWorkBig = 2,
    VornTimerIndicatorTypeRestBig = 3,
    VornTimerIndicatorTypeMax = 4,
} VornTimerIndicatorType;

typedef enum : uint8_t {
    VornTimerIndicatorTransitionTypeInfToSimple = 0,
    VornTimerIndicatorTransitionTypeMax = 1,
} VornTimerIndicatorTransitionType;

typedef enum : uint8_t {
    VornTimerLabelTypeWork = 0,
    VornTimerLabelTypeRest = 1,
    VornTimerLabelTypeMax = 2,
} VornTimerLabelType;

extern const TimerIndicatorPreset vorn_timer_indicator_presets[VornTimerIndicatorTypeMax];
extern const TimerIndicatorTransition
    vorn_timer_indicator_transitions[VornTimerIndicatorTransitionTypeMax];
extern const TimerLabelPreset vorn_timer_label_presets[VornTimerLabelTypeMax];

typedef struct {
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    PauseOverlay* pause_overlay;
    TimerIndicatorPreset custom_preset;  // the custom theme's look, over custom_bg_path
    char custom_bg_path[256];
    VeskEventLoop* event_loop;  // where the subscriber sets its bits
    VeskPubSub* timer_pubsub;
    VeskPubSubSubscription* timer_sub;
    VeskEventLoopTimer* show_label_timer;
    VornTimerMode timer_mode;
    VornTimerMode prev_timer_mode;
    std::atomic<uint8_t> new_timer_mode;
    std::atomic<uint8_t> timer_state;
    std::atomic<uint32_t> time_elapsed_s;
    std::atomic<uint32_t> time_remaining_s;
    bool is_custom_theme;
    std::atomic<bool> is_paused;
    std::atomic<bool> is_force_ended;
} VornSceneTimer;

// The Next scene's look of the interval that waits.
typedef struct {
    const char* arrow_anim_path;
    const char* label_text;
    Color label_color;
} VornSceneNextPreset;

// The scenes of the interval flow that find the run changed under them (an adopted snapshot raced
// them) go back to Start: is_leaving then says so and no widgets exist.
typedef struct {
    PromptOverlay* front_prompt;
    FlexBox* front_flex;
    ProgressView* front_progress_view;
    VornTimerState timer_state;  // the interval that waits
    bool is_leaving;
} VornSceneNext;

typedef struct {
    ProgressCounter* front_progress_counter;
    ProgressView* front_progress_view;
    RunLater* run_later;
    bool is_leaving;
} VornSceneProgress;

typedef struct {
    SummaryView* front_summary;
    AnimPlayer* front_anim;
    VornApp* app;            // for the widgets' callbacks in "Gui"
    bool is_anim_completed;  // set in "Gui" on the animation's last frame
    bool is_leaving;
} VornSceneEndig;

typedef struct {
    AnimPlayer* front_anim;
    SummaryLabel* front_summary;
    PromptOverlay* front_prompt;
} VornSceneFinish;

typedef enum : uint32_t {
    VornSceneSetupMenuIndexTimer = 0,
    VornSceneSetupMenuIndexTheme = 1,
    VornSceneSetupMenuIndexSmartHome = 2,
} VornSceneSetupMenuIndex;

typedef struct {
    Menu* front_menu;
    Menu* back_menu;
    uint32_t menu_idx;  // the remembered selection
} VornSceneSetup;

typedef struct {
    VarItemList* list;
    VarItem* items[VarItemListIdMax];
} VarItemListContainer;

// The timer's set-up: the same list on the front (index 0, the one that reports) and the back.
typedef struct {
    VarItemListContainer containers[2];
} VornSceneSetupTimer;

typedef struct {
    ThemePickerModel* picker_model;
    ThemePicker* front_picker;
    ThemePicker* back_picker;
} VornSceneSetupTheme;

typedef struct {
    VarItemList* front_list;
    VarItemList* back_list;
    VarItem* saved_item;  // the back list's switch, whose value is stored
} VornSceneSetupSmartHome;

extern const Scene vorn_scene_start;
extern const Scene vorn_scene_overview;
extern const Scene vorn_scene_timer;
extern const Scene vorn_scene_next;
extern const Scene vorn_scene_progress;
extern const Scene vorn_scene_ending;
extern const Scene vorn_scene_finish;
extern const Scene vorn_scene_show_timer;
extern const Scene vorn_scene_setup;
extern const Scene vorn_scene_setup_timer;
extern const Scene vorn_scene_setup_theme;
extern const Scene vorn_scene_setup_smart_home;

extern const Scene* const vorn_scenes[VornAppSceneIdMax];
