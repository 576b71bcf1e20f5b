// The command line's "update": flashing the co-processor through its ROM bootloader ("917" an
// MCU image, "917_ta" a network-processor image, "917_probe" its version line, debug flag only).
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void update_cli_command(PipeSide* pipe, VeskString* args, void* context);
