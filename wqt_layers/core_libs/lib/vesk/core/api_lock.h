// The completion lock of a synchronous service call: a one-shot event flag that the caller puts
// into its request, the serving thread sets when the request is done, and the caller waits on.
// Its heap block also holds the request's reply slot, so a service never writes into a caller's
// frame, and a caller that stopped waiting leaves nothing behind that the service could harm.
//
// Both sides hold the lock from its allocation: the caller lets go once it has the reply or gave
// up (vesk_api_lock_release), the server when it is done (vesk_api_lock_done); whichever lets go
// last frees the block. The lock is done when VESK_API_LOCK_DONE (the value 1, i.e. bit 0 of the
// flag) is set; every caller and server uses this one constant. Not from an interrupt.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "event_flag.h"

typedef VeskEventFlag* VeskApiLock;

constexpr uint32_t VESK_API_LOCK_DONE = 1u;
// The reply slot's alignment: the heap's.
constexpr size_t kVeskApiLockReplyAlignment = 8;

// A fresh lock for one request, with a reply slot of `reply_size` bytes.
VeskApiLock vesk_api_lock_alloc(size_t reply_size = 0);
// The reply slot; `size` must not exceed the slot's.
void* vesk_api_lock_reply(VeskApiLock lock, size_t size);
// The caller: true when the request was done within `timeout`. The caller still holds the lock.
bool vesk_api_lock_wait(VeskApiLock lock, uint32_t timeout);
// The caller lets go of the lock (after it took the reply, or gave up).
void vesk_api_lock_release(VeskApiLock lock);
// The caller: waits without limit until the request is done, then lets go.
void vesk_api_lock_wait_and_release(VeskApiLock lock);
// The server: marks the request done (its reply written first) and lets go of the lock.
void vesk_api_lock_done(VeskApiLock lock);
