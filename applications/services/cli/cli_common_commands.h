// The common commands every command-line session offers: memory figures ("free",
// "free_blocks"), "echo", "uptime", the thread table ("top") and the live log view ("log").
// Each runs in its session's command thread, whose standard streams are the session's pipe.
#pragma once

#include <stddef.h>

#include <cli/cli_command.h>

void cli_command_free(PipeSide* pipe, VeskString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, VeskString* args, void* context);
void cli_command_echo(PipeSide* pipe, VeskString* args, void* context);
void cli_command_uptime(PipeSide* pipe, VeskString* args, void* context);
void cli_command_top(PipeSide* pipe, VeskString* args, void* context);
void cli_command_log(PipeSide* pipe, VeskString* args, void* context);

// Bytes of log output a "log" session holds for its client. The log handler never waits for the
// session: what does not fit while the client is slow is dropped, counted, and reported in the
// session as "[… N bytes dropped]".
constexpr size_t kCliLogBufferSize = 4096;
