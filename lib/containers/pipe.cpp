/*
 * Joins two sides into one full-duplex channel: each side writes into the stream buffer the other
 * reads from, and both share a block holding two one-count semaphores, a force-broken flag and a
 * count of live sides. Closing or freeing either side takes both semaphores, which marks the pipe
 * broken and wakes each side's broken watch. Sends and receives block in short timed steps and
 * check the pipe's state between steps, so they return once the pipe breaks. Callbacks need the
 * side attached to an event loop first, and it must be detached again before pipe_free.
 */
#include "pipe.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>

#include <vesk/core/check.h>
#include <vesk/core/mutex.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_stream_buffer.h>

namespace {
constexpr uint32_t kStateCheckPeriod = 100;  // ms: each blocking step of send and receive
}  // namespace

struct PipeShared {
    VeskSemaphore* instance_count;       // watched by Alice's side
    VeskSemaphore* bobs_instance_count;  // watched by Bob's side
    VeskMutex* state_transition;
    std::atomic<bool> force_broken;
    int sides_alive;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VeskStreamBuffer* sending;
    VeskStreamBuffer* receiving;
    VeskEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
    VeskMutex* send_lock;  // several threads may send on one side
};

namespace {

// Copies the period into the side, so each blocking step of pipe_send and pipe_receive waits at
// most this long before the pipe's state is checked again.
PipeSide* make_side(PipeRole role, PipeShared* shared, VeskStreamBuffer* sending,
                    VeskStreamBuffer* receiving) {
    auto* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kStateCheckPeriod;
    side->send_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    return side;
}

// Each side watches a separate semaphore, so the two sides' broken subscriptions never share an
// object.
VeskSemaphore* own_semaphore(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count
                                       : side->shared->bobs_instance_count;
}

// Both semaphores taken: each side's broken watch fires.
void take_both(PipeShared* shared) {
    // A timeout of 0 means neither call waits; a semaphore that is already taken stays taken.
    vesk_semaphore_acquire(shared->instance_count, 0);
    vesk_semaphore_acquire(shared->bobs_instance_count, 0);
}

// Runs on the event loop: the first argument is the subscribed object and is ignored, the context
// is the side given in resubscribe, and the user callback gets the side and its callback context;
// an unset callback is skipped.
void data_arrived(void*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_data_arrived) side->on_data_arrived(side, side->callback_context);
}

void space_freed(void*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_space_freed) side->on_space_freed(side, side->callback_context);
}

void broken(void*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_pipe_broken) side->on_pipe_broken(side, side->callback_context);
}

void check_callback_event(PipeSide* side, VeskEventLoopEvent event) {
    vesk_check(side != nullptr);
    vesk_check(side->event_loop != nullptr);
    // Only the Edge and Once flags may be passed in; each setter adds the direction (In or Out)
    // itself.
    vesk_check((event & ~(VeskEventLoopEventFlagEdge | VeskEventLoopEventFlagOnce)) == 0);
}

void resubscribe(PipeSide* side, void* object, const VeskEventLoopContract* contract, bool wanted,
                 VeskEventLoopEvent event, VeskEventLoopEventCallback trampoline) {
    // Any earlier subscription of the object is dropped first, so a new callback or new flags
    // replace the old watch and a null callback leaves the object unwatched.
    if (vesk_event_loop_is_subscribed(side->event_loop, object))
        vesk_event_loop_unsubscribe(side->event_loop, object);
    if (wanted)
        vesk_event_loop_object_subscribe(side->event_loop, object, contract, event, trampoline,
                                         side);
}

void stdout_to_pipe(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_from_pipe(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;  // reading waits until the bytes arrive or the pipe breaks
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

bool forward(PipeSide* destination, const char* data, size_t length) {
    // A null destination means the bytes are only consumed, and an empty forward moves nothing;
    // both count as success.
    if (destination == nullptr || length == 0) return true;
    // A send only comes up short when the pipe broke first.
    return pipe_send(destination, data, length) == length;
}

}  // namespace

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings,
                             PipeSideReceiveSettings bob_settings) {
    VeskStreamBuffer* to_alice =
        vesk_stream_buffer_alloc(alice_settings.capacity, alice_settings.trigger_level);
    VeskStreamBuffer* to_bob =
        vesk_stream_buffer_alloc(bob_settings.capacity, bob_settings.trigger_level);
    auto* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    // A count of 1 means open; taking it to 0 marks the pipe broken for good, since nothing here
    // releases it again.
    shared->instance_count = vesk_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vesk_semaphore_alloc(1, 1);
    shared->state_transition = vesk_mutex_alloc(VeskMutexTypeNormal);
    shared->force_broken.store(false, std::memory_order_release);
    // Counts the sides still allocated; the side whose pipe_free brings this to 0 frees the shared
    // block and both buffers.
    shared->sides_alive = 2;
    // Crossed buffers: Alice sends into to_bob and receives from to_alice, so alice_settings sizes
    // the buffer Alice reads from.
    return {make_side(PipeRoleAlice, shared, to_bob, to_alice),
            make_side(PipeRoleBob, shared, to_alice, to_bob)};
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings{capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeState pipe_state(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    if (pipe->shared->force_broken.load(std::memory_order_acquire)) return PipeStateBroken;
    // take_both takes both semaphores together, so checking only Alice's is enough to see a close
    // or a free from either side.
    return vesk_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen
                                                                       : PipeStateBroken;
}

void pipe_close(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    // Set before the semaphores are taken, so a sender or receiver that times out right now
    // already sees the pipe as broken.
    pipe->shared->force_broken.store(true, std::memory_order_release);
    take_both(pipe->shared);
}

void pipe_free(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    vesk_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;
    bool last;
    {
        // Serialises two sides freed on different threads, so exactly one of them sees the count
        // reach 0.
        VeskMutexLock lock(shared->state_transition);
        take_both(shared);
        last = --shared->sides_alive == 0;
    }
    if (last) {
        // This side's two buffers are the pair's only two buffers (the other side's sending is
        // this side's receiving), so both are freed here.
        vesk_stream_buffer_free(pipe->sending);
        vesk_stream_buffer_free(pipe->receiving);
        vesk_semaphore_free(shared->instance_count);
        vesk_semaphore_free(shared->bobs_instance_count);
        vesk_mutex_free(shared->state_transition);
        free(shared);
    }
    vesk_mutex_free(pipe->send_lock);
    free(pipe);
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    vesk_check(pipe != nullptr);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Held for the whole message, so bytes sent by different threads on one side never interleave.
    VeskMutexLock lock(pipe->send_lock);
    size_t sent = 0;
    while (sent < length) {
        const size_t n = vesk_stream_buffer_send(pipe->sending, bytes + sent, length - sent,
                                                 pipe->state_check_period);
        sent += n;
        // A step that times out while the pipe is still open is simply retried; the loop only
        // stops on a full send or a broken pipe, and the bytes sent before the break still count
        // in the result.
        if (n == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    vesk_check(pipe != nullptr);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while (received < length) {
        const size_t n = vesk_stream_buffer_receive(pipe->receiving, bytes + received,
                                                    length - received, pipe->state_check_period);
        received += n;
        // Same loop as pipe_send: an empty step stops the read only when the pipe is broken, so a
        // short result means the pipe broke.
        if (n == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    return vesk_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    return vesk_stream_buffer_spaces_available(pipe->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    vesk_thread_set_stdout_callback(stdout_to_pipe, pipe);
    vesk_thread_set_stdin_callback(stdin_from_pipe, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, VeskEventLoop* loop) {
    vesk_check(pipe != nullptr && loop != nullptr);
    vesk_check(pipe->event_loop == nullptr);
    pipe->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    vesk_check(pipe != nullptr);
    vesk_check(pipe->event_loop != nullptr);
    // The three objects that the callback setters may subscribe: receiving (data arrived), sending
    // (space freed) and the side's own semaphore (broken).
    for (void* object : {static_cast<void*>(pipe->receiving), static_cast<void*>(pipe->sending),
                         static_cast<void*>(own_semaphore(pipe))}) {
        if (vesk_event_loop_is_subscribed(pipe->event_loop, object))
            vesk_event_loop_unsubscribe(pipe->event_loop, object);
    }
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    vesk_check(pipe != nullptr);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    VeskEventLoopEvent event) {
    check_callback_event(pipe, event);
    pipe->on_data_arrived = callback;
    // The In event on the receiving buffer follows its trigger level, as set when the pipe was
    // allocated.
    resubscribe(pipe, pipe->receiving, &vesk_stream_buffer_event_loop_contract, callback != nullptr,
                static_cast<VeskEventLoopEvent>(VeskEventLoopEventIn | event), data_arrived);
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   VeskEventLoopEvent event) {
    check_callback_event(pipe, event);
    pipe->on_space_freed = callback;
    resubscribe(pipe, pipe->sending, &vesk_stream_buffer_event_loop_contract, callback != nullptr,
                static_cast<VeskEventLoopEvent>(VeskEventLoopEventOut | event), space_freed);
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              VeskEventLoopEvent event) {
    check_callback_event(pipe, event);
    pipe->on_pipe_broken = callback;
    // Broken is a state that never ends: as a plain level it would call back on every turn of
    // the loop. It is always one-shot, so the callback runs once (at once when the pipe is
    // already broken) and is set again by whoever wants to hear of it again. For a one-shot
    // watch of a lasting state Edge changes nothing but one thing, that a pipe broken already
    // would never call back (no break is left to notify it): the watch is always on the level.
    const auto flags = static_cast<VeskEventLoopEvent>(event & ~VeskEventLoopEventFlagEdge);
    resubscribe(
        pipe, own_semaphore(pipe), &vesk_semaphore_event_loop_contract, callback != nullptr,
        static_cast<VeskEventLoopEvent>(VeskEventLoopEventOut | VeskEventLoopEventFlagOnce | flags),
        broken);
}

bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator) {
    vesk_check(source != nullptr && terminator != nullptr && terminator[0] != '\0');
    const size_t length = strlen(terminator);
    // Knuth-Morris-Pratt failure table: the longest proper prefix of terminator[0..i] that is
    // also its suffix.
    auto* failure = static_cast<size_t*>(malloc(length * sizeof(size_t)));
    // Example for "abab": failure is [0, 0, 1, 2], since "aba" ends with "a" and "abab" ends with
    // "ab".
    failure[0] = 0;
    for (size_t i = 1, k = 0; i < length; ++i) {
        while (k > 0 && terminator[i] != terminator[k]) k = failure[k - 1];
        if (terminator[i] == terminator[k]) ++k;
        failure[i] = k;
    }
    bool found = false;
    size_t matched = 0;
    for (;;) {
        char c;
        // When the source breaks in the middle of a match, the partly matched bytes are not
        // forwarded and the result is false.
        if (pipe_receive(source, &c, 1) != 1) break;
        bool forwarded = true;
        // Example with terminator "aab" (failure [0, 1, 0]) and input "aaab": after two a's
        // matched is 2; the third 'a' fails against 'b', so fallback is 1, one 'a' is forwarded
        // and matched becomes 1; that 'a' then extends the match to 2, and 'b' completes it.
        while (matched > 0 && terminator[matched] != c) {
            const size_t fallback = failure[matched - 1];
            // The terminator bytes that dropped out of the candidate were data after all.
            forwarded = forward(destination, terminator, matched - fallback);
            matched = fallback;
            if (!forwarded) break;
        }
        if (!forwarded) break;
        if (terminator[matched] == c) {
            if (++matched == length) {
                found = true;
                break;
            }
        } else if (!forward(destination, &c, 1)) {
            break;
        }
    }
    free(failure);
    return found;
}
