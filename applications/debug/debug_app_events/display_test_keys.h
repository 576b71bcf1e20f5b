// The keys both display tests share, and their steps: Short Ok or Start the next pattern, Short
// Down the next colour or level, Short Up the previous one, Short Back the end.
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

// A display test's pattern and colour, with their counts.
typedef struct {
    uint8_t pattern;
    uint8_t pattern_count;
    uint8_t color;
    uint8_t color_count;
} DisplayTestPosition;

// Applies the step: the next pattern and colour wrap to the first, the previous colour of the
// first is the last. False for Exit and None, which change nothing.
bool display_test_apply_step(DisplayTestPosition* position, DisplayTestStep step);
