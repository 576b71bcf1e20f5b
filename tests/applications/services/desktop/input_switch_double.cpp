/*
 * Publishes one static Input whose switch state reads InputSwitchPositionMAX until set writes a
 * position. Set goes through g_input, so it needs start first.
 */
#include "input_switch_double.h"

#include <vesk/core/record.h>

struct Input {
    VeskState* switch_pos;
};

namespace {
Input* g_input;
}  // namespace

void desktop_test::input_switch_double_start() {
    static Input input;
    input.switch_pos = vesk_state_alloc(sizeof(InputSwitchPosition));
    const InputSwitchPosition unknown = InputSwitchPositionMAX;
    vesk_state_set(input.switch_pos, &unknown);
    g_input = &input;
    vesk_record_create(RECORD_INPUT, &input);
}

void desktop_test::input_switch_double_set(InputSwitchPosition position) {
    vesk_state_set(g_input->switch_pos, &position);
}

VeskState* input_get_switch_pos(Input* input) {
    return input->switch_pos;
}
