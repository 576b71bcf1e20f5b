// The form of every command-line handler and the flags a command is registered with.
#pragma once

#include <stdint.h>

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

// A command handler: the session's pipe, the argument text (without the command word) and the
// context it was registered with.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VeskString* args, void* context);

// Bits.
typedef enum : uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1 << 0,     // may run beside others (stored, not acted on)
    CliCommandFlagInsomniaSafe = 1 << 1,     // needs no wake lock (stored, not acted on)
    CliCommandFlagDontAttachStdio = 1 << 2,  // the command thread keeps its own standard streams
    CliCommandFlagUseShellThread = 1 << 3,   // runs inside the shell thread
    CliCommandFlagExternal = 1 << 4,         // declared; no command uses it
    CliCommandFlagExclusive = 1 << 5,        // one instance at a time across all shells
} CliCommandFlag;
