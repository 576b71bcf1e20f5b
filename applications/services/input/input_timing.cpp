// The timing of one key's presses; what it does is in input_timing.h.
#include "input_timing.h"

size_t input_timing_order(const InputKeyTiming& key, bool press, bool release, InputStep steps[2]) {
    size_t n = 0;
    // A held key with both requests pending gets {Release, Press} and returns 2; an idle key with
    // both gets {Press, Release}.
    if (press && release && key.held) {
        steps[n++] = InputStepRelease;
        steps[n++] = InputStepPress;
        return n;
    }
    if (press) steps[n++] = InputStepPress;
    if (release) steps[n++] = InputStepRelease;
    return n;
}

void input_timing_press(InputKeyTiming* key, uint32_t sequence) {
    key->sequence = sequence;
    key->press_counter = 0;
    key->held = true;
}

InputType input_timing_tick(InputKeyTiming* key) {
    // Tick 1 returns nothing and tick 2 returns Long. Tick 3 counts to 3, is clamped back to 2 and
    // returns Repeat, as does every later tick, so the uint8_t counter never overflows.
    ++key->press_counter;
    if (key->press_counter == kInputLongPressTicks) return InputTypeLong;
    if (key->press_counter > kInputLongPressTicks) {
        key->press_counter = kInputLongPressTicks;
        return InputTypeRepeat;
    }
    return InputTypeMAX;
}

bool input_timing_release(InputKeyTiming* key) {
    // A release after one tick (counter 1) is short; after two or more it is not.
    const bool is_short = key->press_counter < kInputLongPressTicks;
    key->press_counter = 0;
    key->held = false;
    return is_short;
}
