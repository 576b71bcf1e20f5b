// The supervisor's parts (supervisor.h): its state, the warnings' table and texts, the screen and
// input on the GUI's System layer (supervisor_gui.cpp) and the repairs (supervisor_actions.cpp).
#pragma once

#include <stdint.h>

#include <atomic>

#include <gui.h>
#include <intercom.h>
#include <lvgl.h>
#include <power.h>
#include <storage.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>

#include "supervisor.h"

inline constexpr char kSupervisorTag[] = "Supervisor";

typedef struct Supervisor Supervisor;

// A warning's repair; true when it succeeded (the device then reboots).
typedef bool (*SupervisorOkCallback)(Supervisor* supervisor);

typedef struct {
    const char* front_text;
    const char* back_text;
    bool input_locked;
    SupervisorOkCallback ok_callback;
} SupervisorWarning;

extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax];

typedef enum : uint8_t {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
    // The repair's confirmation: a long Ok of a new press, another key or the time-out, and the
    // key that acknowledges a failed repair.
    SupervisorEventTypeOKConfirmed = 9,
    SupervisorEventTypeConfirmCancelled = 10,
    SupervisorEventTypeFailureAcknowledged = 11,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    VeskString* message;  // IntercomError: the text, owned by the event
} SupervisorEvent;

// What the screen shows besides the topmost warning's texts.
typedef enum : uint8_t {
    SupervisorStageWarning = 0,     // the topmost warning (or nothing)
    SupervisorStageConfirming = 1,  // "Hold OK to erase": a long Ok runs the repair
    SupervisorStageRepairing = 2,   // the repair runs
    SupervisorStageFailed = 3,      // the repair failed: any key reboots
} SupervisorStage;

// Changed only with the GUI lock held; the input callback reads it (and the confirmation's press)
// under the same lock.
typedef struct {
    Gui* gui;
    lv_obj_t* front_label;
    lv_obj_t* back_label;
    bool input_locked;
    SupervisorOkCallback ok_callback;
    uint32_t current_warnings;  // a bit per SupervisorWarningType
    SupervisorStage stage;
    bool confirm_press_seen;  // an Ok press began after the confirmation was shown
} SupervisorGui;

struct Supervisor {
    VeskEventLoop* event_loop;
    VeskMessageQueue* message_queue;
    VeskEventLoopTimer* battery_low_timer;
    VeskEventLoopTimer* battery_critical_timer;
    VeskEventLoopTimer* confirm_timer;
    uint32_t battery_critical_counter;
    // The newest battery state from the power service's events: a bit per battery warning in
    // `battery_state`, and which of them changed since the loop last looked.
    std::atomic<uint32_t> battery_state;
    std::atomic<uint32_t> battery_changed;
    VeskString* intercom_message;  // the last intercom error's text
    Power* power;
    Storage* storage;
    Intercom* intercom;
    SupervisorGui gui;
};

// The topmost warning, SupervisorWarningTypeMax when none.
SupervisorWarningType supervisor_top_warning(const Supervisor* supervisor);
// Sets or clears the warning and shows the topmost; takes the GUI lock.
void supervisor_update_warning(Supervisor* supervisor, SupervisorWarningType type, bool set);
// Shows the topmost warning's texts again (the countdown, the intercom's text); with the lock.
void supervisor_show_top_locked(Supervisor* supervisor);
// Shows two texts on the System layer of both displays; with the GUI lock held.
void supervisor_show_texts_locked(Supervisor* supervisor, const char* front_text,
                                  const char* back_text);
// Registers the System layer's input callback; with the GUI lock held.
void supervisor_gui_attach_input(Supervisor* supervisor);
// Puts an event on the queue without waiting; false (logged, the event's text freed) when full.
bool supervisor_post(Supervisor* supervisor, SupervisorEvent event);

// The repairs of the storage warnings (the table's OK actions).
bool supervisor_action_make_filesystem(Supervisor* supervisor);
bool supervisor_action_format_backup(Supervisor* supervisor);
bool supervisor_action_format_external(Supervisor* supervisor);
