// The command line's "storage" command: listing, reading and writing, copying, renaming,
// removing, hashing, unpacking archives, formatting and repartitioning both volumes, and a
// chunked binary transfer with a handshake per chunk for host tools.
//
//     storage <cmd> <path> <args>
//
// It runs in the command's own thread: what it prints goes to the thread's standard output (the
// session's pipe) and keys are read from its standard input (the same pipe). Text lines end in
// CR LF.
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void storage_command(PipeSide* pipe, VeskString* args, void* context);
