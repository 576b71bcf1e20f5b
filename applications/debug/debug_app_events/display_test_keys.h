// The keys both display tests share: Short Ok or Start the next pattern, Short Down the next
// colour or level, Short Up the previous one, Short Back the end.
#pragma once

#include <stdint.h>

#include <input_types.h>

typedef enum : uint8_t {
    DisplayTestStepNone = 0,  // not one of the keys: left for others
    DisplayTestStepNextPattern = 1,
    DisplayTestStepNextColor = 2,
    DisplayTestStepPreviousColor = 3,
    DisplayTestStepExit = 4,
} DisplayTestStep;

DisplayTestStep display_test_step_of(const InputEvent* event);
