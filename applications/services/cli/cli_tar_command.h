// The command line's "tar" command (the command table's row tar_command): packs a folder into a
// plain tar archive or unpacks an archive (plain, gzip or heatshrink) into a folder, both on
// /ext or /bkp, ending with the result line "RET: 0" or "RET: 1".
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void tar_command(PipeSide* pipe, VeskString* args, void* context);
