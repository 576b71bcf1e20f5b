// The desktop's objects, for its overlay and its tests.
#pragma once

#include <atomic>

#include <anim_player.h>
#include <gui.h>
#include <intercom_records/intercom_records.h>
#include <loader.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/state.h>
#include <vesk/core/vesk_string.h>
#include <widget.h>

#include "desktop.h"

// The application of a switch position, by application id, with its argument text (or null).
typedef struct {
    const char* name;
    const char* args;
} DesktopDefaultApp;

// One row per known position (InputSwitchPositionMAX has none).
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

// A start request; empty arguments mean none.
typedef struct {
    VeskString* name;
    VeskString* args;
} DesktopStartRequest;

typedef enum : uint8_t {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
} DesktopSwitchDirection;

typedef enum : uint8_t {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
} DesktopOverlayTransitionType;

// The front display's System-layer cover of a switch: the black fade and the mask transition.
typedef struct {
    Gui* gui;
    Widget* fade_out_widget;
    AnimPlayer* mask_anim;  // shown only after a successful load of its file
    bool show_requested;
} DesktopOverlay;

struct Desktop {
    VeskEventLoop* event_loop;
    // Taken by the loader's thread on each application end, given back by the desktop's loop.
    VeskSemaphore* exit_semaphore;
    VeskMessageQueue* input_queue;  // of InputSwitchPosition bytes
    VeskMessageQueue* start_queue;  // of DesktopStartRequest pointers
    VeskEventLoopTimer* switch_timer;
    VeskEventLoopTimer* start_timer;
    VeskString* error_message;  // the loader's answer to the last start
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request;  // what the next successful replace starts
    uint32_t stop_retries;  // later tries at an application still installing its signal handler
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;  // set from any thread, read in the input service's
    VeskStateSub* switch_subscription;
};

// The desktop with its queues, timers and overlay, before its loop runs; the record is not
// created and nothing is started. In the thread that then runs its loop.
Desktop* desktop_alloc(void);

// The overlay on the front display's System layer, both parts hidden (under the GUI lock).
DesktopOverlay* desktop_overlay_alloc(Gui* gui);
// Up and Down fade the front to black; None only marks the overlay as shown.
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
// Hides the fade; Up and Down then play the mask's "right_to_left" or "left_to_right".
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
bool desktop_overlay_is_shown(const DesktopOverlay* overlay);
