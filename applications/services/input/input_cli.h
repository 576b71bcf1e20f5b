// The command line's "input" command (the command table's row input_cli_command):
//   dump              prints every input event until Ctrl+C or the session's end
//   send <key> <type> publishes one event with that key and type (no timing)
#pragma once

#include <cli/cli_command.h>

void input_cli_command(PipeSide* pipe, VeskString* args, void* context);
