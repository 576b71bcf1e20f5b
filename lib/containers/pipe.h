// Pipes: a full-duplex byte channel between two threads, made of two sides (Alice's and Bob's).
// Each side sends into one stream buffer and receives from the other; a side can stand in for a
// thread's standard streams and can be attached to an event loop to hear when data arrives,
// when space frees up, and when the other side has gone. Several threads may send on one side:
// sends on a side are serialised.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/event_loop.h>

typedef enum : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;       // bytes of the buffer this side receives from
    size_t trigger_level;  // bytes stored before a receiver blocked on it wakes
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings,
                             PipeSideReceiveSettings bob_settings);
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

// Broken once either side was closed or freed.
PipeState pipe_state(PipeSide* pipe);
// Breaks the pipe for both sides (their broken callbacks fire); the side stays allocated.
void pipe_close(PipeSide* pipe);
// Frees a side (detached from any event loop); the second side frees what they share.
void pipe_free(PipeSide* pipe);

// Block, in 100 ms steps, until the whole length has moved or the pipe is broken; return the
// bytes moved.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

// The calling thread's standard output goes to this side and its input comes from it (reading
// waits until the bytes asked for arrive or the pipe breaks).
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, VeskEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
// Attached sides only; `event` holds only the flags Edge and Once (anything else is a crash). A
// null callback unsubscribes. The broken callback is always one-shot (Once is implied, and Edge
// makes no difference): it runs once when the pipe breaks, or at once when it is already broken,
// and must be set again to run again.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    VeskEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   VeskEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              VeskEventLoopEvent event);

// Copies from `source` to `destination` (null: only consumes) until `terminator` has been read;
// the terminator itself is not forwarded. False when the source broke or a send fell short.
bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator);
