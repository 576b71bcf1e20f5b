// Helpers for the bodies of command handlers: the usage-error text, and the test long-running
// handlers poll to stop when the session is gone or the user pressed Ctrl+C.
#pragma once

#include <containers/pipe.h>

// Prints "<command>: illegal option -- <argument>", CR LF, and "usage: <command> <usage>" to
// the calling thread's standard output. Null texts are a crash.
void cli_print_usage(const char* command, const char* argument, const char* usage);

// True when the session's pipe is broken. Otherwise, when at least one byte waits, reads one
// byte from standard input (consuming it) and returns whether it was Ctrl+C (0x03); false at
// once when nothing waits.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);
