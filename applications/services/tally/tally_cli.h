// The command line's "tally" command (the command table's row tally_cli_command):
//
//     tally total    print the service's total ("Total: N")
//     tally clear    the counter and the total back to zero
//
// Anything else prints the usage. It runs in the command's own thread; what it prints goes to
// the session.
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void tally_cli_command(PipeSide* pipe, VeskString* args, void* context);
