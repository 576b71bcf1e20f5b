// What the device's linker script defines for its start-up code.
#pragma once

#include <stdint.h>

extern "C" {
// The top of the main stack: the vector table's first word.
extern uint32_t vesk_device_stack_top[];
}
