// The timing of one key's presses, as the input service runs it in its own thread: a press is
// numbered and published at once; its timer ticks every 150 ms and the second tick (300 ms after
// the press) makes it a long press, every later tick a repeat; a release before the long press
// makes it a short one. Pure logic: the service owns the timers and publishes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "input_types.h"

constexpr uint32_t kInputPressTimerPeriodMs = 150;
// Ticks of the press timer after which a press is long.
constexpr uint8_t kInputLongPressTicks = 2;

// The requests that reach the service's loop as custom event bits: bit `key` asks for a press of
// the key, bit `key + 12` for its release. Requests that arrive twice before the loop serves
// them merge into one.
constexpr uint32_t input_press_bit(uint8_t key) {
    return 1u << key;
}
constexpr uint32_t input_release_bit(uint8_t key) {
    return 1u << (key + InputKeyMAX);
}
constexpr uint32_t kInputRequestBits = (1u << (2 * InputKeyMAX)) - 1;

struct InputKeyTiming {
    uint32_t sequence;      // number of the key's current (or last) press
    uint8_t press_counter;  // ticks of the current press, held at kInputLongPressTicks
    bool held;              // pressed and not released yet
};

typedef enum : uint8_t {
    InputStepPress = 0,
    InputStepRelease = 1,
} InputStep;

// The order in which one key's pending requests are served (into `steps`, returning how many):
// a press before a release, so that a press and a release together make a whole short press;
// but for a key that is held, a release and a new press that arrive together end the held press
// first, so that each press keeps its own number from its Press to its Release.
size_t input_timing_order(const InputKeyTiming& key, bool press, bool release, InputStep steps[2]);

// A press numbered `sequence`: the key is held and its ticks count from 0 again. The service
// publishes Press and starts the press timer.
void input_timing_press(InputKeyTiming* key, uint32_t sequence);
// One tick of the press timer: InputTypeLong at the long-press tick, InputTypeRepeat at every
// later one, InputTypeMAX (nothing to publish) before.
InputType input_timing_tick(InputKeyTiming* key);
// A release: true when it comes before the long press (the service publishes Short, then
// Release). The service stops the press timer.
bool input_timing_release(InputKeyTiming* key);
