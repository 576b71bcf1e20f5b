// The display tests' keys and steps; see display_test_keys.h.
#include "display_test_keys.h"

DisplayTestStep display_test_step_of(const InputEvent* event) {
    // Only short presses count; every other press type gives None and is left to other callbacks.
    if (event->type != InputTypeShort) return DisplayTestStepNone;
    switch (event->key) {
        case InputKeyUp:
            return DisplayTestStepPreviousColor;
        case InputKeyDown:
            return DisplayTestStepNextColor;
        case InputKeyOk:
        case InputKeyStart:
            // Ok and Start give the same step.
            return DisplayTestStepNextPattern;
        case InputKeyBack:
            return DisplayTestStepExit;
        default:
            return DisplayTestStepNone;
    }
}

bool display_test_apply_step(DisplayTestPosition* position, DisplayTestStep step) {
    switch (step) {
        case DisplayTestStepNextPattern:
            position->pattern =
                static_cast<uint8_t>((position->pattern + 1) % position->pattern_count);
            return true;
        case DisplayTestStepNextColor:
            // Wraps around: index 15 of 16 goes back to 0.
            position->color = static_cast<uint8_t>((position->color + 1) % position->color_count);
            return true;
        case DisplayTestStepPreviousColor:
            // Index 0 steps to count - 1, for example 15 of 16, without unsigned underflow.
            position->color = static_cast<uint8_t>(position->color == 0 ? position->color_count - 1
                                                                        : position->color - 1);
            return true;
        default:
            // Exit, None and any other value leave the position unchanged.
            return false;
    }
}
