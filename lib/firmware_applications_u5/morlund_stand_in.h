// Stand-ins for the entries of the tables that no module provides yet. The generated stand-in
// library defines each entry whose row in applications.list names no provider as a function
// calling one of these; once a row names its module, the entry is the module's.
//
// A stand-in service logs once and then blocks for ever without creating its record, so that
// whoever opens that record waits, as it would for a service that has not started yet (a fake
// record would hand out an object that is not there).
#pragma once

#include <stdint.h>

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

// Setting this thread flag on a stand-in service makes its entry return (which a service must
// never do; the thread then stops the system). For tests of that rule.
constexpr uint32_t MORLUND_STAND_IN_RETURN_FLAG = 1u << 30;

// Logs under the tag "Stub" and blocks until MORLUND_STAND_IN_RETURN_FLAG; returns 0 then.
int32_t morlund_stand_in_service(const char* entry, void* context);
// The thread flag a stand-in application waits for; its signal callback sets it on the exit
// signal.
constexpr uint32_t MORLUND_STAND_IN_EXIT_FLAG = 1u;

// Logs under the tag "Stub" and waits until the exit signal, which it takes (so that whoever
// stops it gets Ok and sees it end, and the desktop never restarts it in a loop); returns 0 then.
int32_t morlund_stand_in_app(const char* entry, void* context);
void morlund_stand_in_hook(const char* entry);
// Prints on the session that the command is not available in this build.
void morlund_stand_in_command(const char* command, PipeSide* pipe, VeskString* args, void* context);
