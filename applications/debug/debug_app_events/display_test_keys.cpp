// The display tests' keys; see display_test_keys.h.
#include "display_test_keys.h"

DisplayTestStep display_test_step_of(const InputEvent* event) {
    if (event->type != InputTypeShort) return DisplayTestStepNone;
    switch (event->key) {
        case InputKeyUp:
            return DisplayTestStepPreviousColor;
        case InputKeyDown:
            return DisplayTestStepNextColor;
        case InputKeyOk:
        case InputKeyStart:
            return DisplayTestStepNextPattern;
        case InputKeyBack:
            return DisplayTestStepExit;
        default:
            return DisplayTestStepNone;
    }
}
