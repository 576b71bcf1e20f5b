// The command line's "power" command (the command table's row power_cli_command): the power
// picture, power-off, the reboots, charging and the USB power delivery contract.
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void power_cli_command(PipeSide* pipe, VeskString* args, void* context);
