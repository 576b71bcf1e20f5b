/*
 * Two helpers that command handlers call while they run: a standard usage message, and a poll for
 * a broken session or Ctrl+C.
 */
#include "cli_handler.h"

#include <stdio.h>

#include <vesk/core/check.h>

namespace {

constexpr int kEndOfText = 0x03;  // Ctrl+C

}  // namespace

void cli_print_usage(const char* command, const char* argument, const char* usage) {
    vesk_check(command != nullptr && argument != nullptr && usage != nullptr);
    printf("%s: illegal option -- %s\r\nusage: %s %s", command, argument, command, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    if (pipe_state(pipe) == PipeStateBroken) return true;
    // getchar waits for input, so it is reached only when a byte is already there.
    if (pipe_bytes_available(pipe) == 0) return false;
    return getchar() == kEndOfText;
}
