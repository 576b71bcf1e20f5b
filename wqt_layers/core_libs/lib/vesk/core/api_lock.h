// The completion lock of a synchronous service call: a one-shot event flag that the caller puts
// into its request, the serving thread sets when the request is done, and the caller waits on.
//
// The lock is done when VESK_API_LOCK_DONE (the value 1, i.e. bit 0 of the flag) is set; every
// caller and server uses this one constant.
#pragma once

#include <stdint.h>

#include "event_flag.h"

typedef VeskEventFlag* VeskApiLock;

constexpr uint32_t VESK_API_LOCK_DONE = 1u;

// A fresh lock for one request.
VeskApiLock vesk_api_lock_alloc(void);
// The caller: waits without limit until the request is done, then frees the lock.
void vesk_api_lock_wait_and_free(VeskApiLock lock);
// The caller, with a limit: true (and the lock freed) when the request was done within
// `timeout`. After a time-out the lock stays allocated, since the server may still set it.
bool vesk_api_lock_wait_timeout(VeskApiLock lock, uint32_t timeout);
// The server: marks the request done.
void vesk_api_lock_done(VeskApiLock lock);
