// The packet-error-rate tests' states, keys and custom events, alike in both tests.
//
// States: Stop -> Loading (a long Start) -> Running (the session started) -> Stoping -> Stop (a
// short Back or a long Start); Loading -> Stop when the tool does not answer. Keys (in "Gui"): a
// short Back stops a running test and otherwise asks to exit; a long Start stops a running test
// or starts a stopped one; keys are taken while the state is not Stop, so the list does not move
// during a test. An event that arrives in the wrong state (a second Stop from two quick Backs)
// is logged and ignored.
#pragma once

#include <stdint.h>

#include <atomic>

#include <input_types.h>

#include "per_cli_session.h"
#include "per_test_screen.h"
#include <var_item_list.h>
#include <vesk/core/event_loop.h>

typedef enum : uint8_t {
    PerTestStateStop = 0,
    PerTestStateLoading = 1,
    PerTestStateRunning = 2,
    PerTestStateStoping = 3,
} PerTestState;

// The custom events of the application's loop.
typedef enum : uint32_t {
    PerTestEventExit = 1,
    PerTestEventStart = 2,
    PerTestEventStop = 4,
    PerTestEventBroken = 8,  // the co-processor's command line went away
} PerTestEvent;

typedef struct {
    const char* tag;  // "BlePerTest"
    VeskEventLoop* event_loop;
    std::atomic<PerTestState> state;
    std::atomic<bool> exit_on_back;
} PerTestControl;

// Logged at debug level ("State: Running"), for the system tests.
void per_test_control_set_state(PerTestControl* control, PerTestState state);
// The keys (in "Gui"): true when taken.
bool per_test_control_on_input(PerTestControl* control, const InputEvent* event);
// True in `state`; otherwise the event is logged as ignored.
bool per_test_control_expect(PerTestControl* control, PerTestEvent event, PerTestState state);

// A selector's choice (in "Gui"), logged as "WHAT set: TEXT" and, with `log_value`, "WHAT value:
// N"; returns the chosen pair.
const VarItemKeyValue& per_test_control_choice(const PerTestControl* control, VarItem* item,
                                               const VarItemKeyValue* pairs, uint32_t count,
                                               const char* what, bool log_value);

// A session for `config`; a refused one is logged at error level under the tag and its reason
// ("Co-processor busy") shown in the title. Null then.
CliCommandSlCli* per_test_control_open_session(PerTestControl* control, PerTestScreen* screen,
                                               const PerCliSessionConfig* config);
// The status instead of the list, and the state Running (the GUI lock taken here).
void per_test_control_show_running(PerTestControl* control, PerTestScreen* screen);
// The list again instead of the status, and the state Stop (the GUI lock taken here).
void per_test_control_show_stopped(PerTestControl* control, PerTestScreen* screen);
// The co-processor's shell is gone: `*session` ends (no commands sent) and a running test stops.
void per_test_control_session_lost(PerTestControl* control, PerTestScreen* screen,
                                   CliCommandSlCli** session);
