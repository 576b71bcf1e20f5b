// Where a command-line session comes from, as far as the device commands need to know it: the TCP
// front-end marks the pipe of every session admitted over Wi-Fi, and the commands that change the
// debug flag or reach the chip's one-time areas refuse to run in such a session.
#pragma once

#include <containers/pipe.h>

// Marks `pipe` (the shell's side of a session) as a network session until it is unmarked.
void cli_session_origin_mark_network(PipeSide* pipe);
// Takes the mark off again (before the pipe is freed); an unmarked pipe is ignored.
void cli_session_origin_unmark(PipeSide* pipe);
// True when `pipe` belongs to a session admitted over Wi-Fi.
bool cli_session_origin_is_network(PipeSide* pipe);
