// The command line's "loader" command:
//
//     loader open <name> [<args>]   ask the desktop to replace the running application
//     loader kill                   ask the running application to exit
//
// Anything else prints the usage. It runs in the command's own thread; what it prints goes to
// the session.
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void loader_cli_command(PipeSide* pipe, VeskString* args, void* context);
