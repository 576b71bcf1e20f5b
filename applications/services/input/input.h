// The input service: the co-processor's key, mode-switch and encoder messages turned into the
// system's input events (a Press, then a Short, or a Long followed by Repeats, then a Release,
// each numbered so that a subscriber can pair them), and the mode switch's position as a state.
// Every other producer of input injects through the same calls, so injected keys get the same
// timing as physical ones.
//
// The service runs as "InputSrv" and publishes the records "input_events" (the VeskPubSub of
// InputEvent; subscribers run in "InputSrv" and must not block) and "input" (the Input).
#pragma once

#include <stdint.h>

#include <intercom_records/intercom_records.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/state.h>

#include "input_types.h"

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

typedef struct Input Input;

// The service's entry (the service table's "InputSrv").
int32_t input_srv(void* context);

// Requests a press, a release, or both together (a whole short press) of the key; from any
// thread. A key out of range is a broken invariant.
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

// The mode switch's position (one InputSwitchPosition byte; InputSwitchPositionMAX until the
// first report). A subscriber gets the current value at once and every change after.
VeskState* input_get_switch_pos(Input* input);

// "InputKeyUp" ... "InputKeySettings" and "InputTypePress" ... "InputTypeRepeat"; any other
// value is a broken invariant.
const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);
