// A state holder: the latest value of some state (a switch position, a connection state) and
// its subscribers, called with every new value, and a new subscriber once at once with the
// current value. Callbacks run with the state's lock held and must not call the same state: a
// lock not had within 5000 ms is a crash, not a silent deadlock.
#pragma once

#include <stddef.h>

typedef struct VeskState VeskState;
typedef struct VeskStateSub VeskStateSub;
typedef void (*VeskStateCallback)(const void* value, void* context);

// The value starts as `item_size` zero bytes (size 0 is a crash).
VeskState* vesk_state_alloc(size_t item_size);
void vesk_state_set(VeskState* state, const void* value);
void vesk_state_get(VeskState* state, void* value);
// Change in place: acquire returns the stored value with the lock held; release calls every
// subscriber and releases.
void* vesk_state_acquire(VeskState* state);
void vesk_state_release(VeskState* state);
VeskStateSub* vesk_state_subscribe(VeskState* state, VeskStateCallback callback, void* context);
void vesk_state_unsubscribe(VeskStateSub* subscription);
