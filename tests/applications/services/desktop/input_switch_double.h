// A double of the input service's switch state for the desktop's suites: the record "input"
// whose switch position the test sets (InputSwitchPositionMAX until the first report, as the
// service starts).
#pragma once

#include <input.h>

namespace desktop_test {

// Publishes the record "input" (inside a firmware run).
void input_switch_double_start();
// A report of the switch's position, in the caller's thread (as the service reports in its own).
void input_switch_double_set(InputSwitchPosition position);

}  // namespace desktop_test
