// The command line's "fetch" command (the command table's row fetch_command): downloads a url
// with the download client and prints the response, or saves it into a file on /ext or /bkp with
// a progress bar (through the fetch loader, which removes a file whose download failed).
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void fetch_command(PipeSide* pipe, VeskString* args, void* context);
