/*
 * Keeps one value and its subscribers in a single heap block behind a mutex. vesk_state_set,
 * vesk_state_release and vesk_state_subscribe call the callbacks while that mutex is held, so
 * every callback sees the value just stored and no other set can overlap it. vesk_state_acquire
 * and vesk_state_release form a pair split across two calls and must run on the same thread, since
 * release checks that the caller owns the mutex.
 */
#include "state.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "list.h"
#include "mutex.h"
#include "thread.h"

namespace {
// Every lock of this file waits this long.
constexpr uint32_t kLockLimitMs = 5000;
}  // namespace

struct VeskStateSub {
    VeskState* state;
    VeskStateCallback callback;
    void* context;
    VeskListLink<VeskStateSub> link;
};

struct VeskState {
    VeskMutex* mutex;
    VeskList<VeskStateSub, &VeskStateSub::link> subscribers;  // oldest first
    size_t item_size;
    // The value's bytes follow the struct in the same allocation, sized by vesk_state_alloc.
    alignas(8) unsigned char value[];
};

namespace {

void call_all(VeskState* state) {
    state->subscribers.for_each(
        [state](VeskStateSub* sub) { sub->callback(state->value, sub->context); });
}

}  // namespace

VeskState* vesk_state_alloc(size_t item_size) {
    vesk_check(item_size > 0);
    // One block holds both the header and `item_size` value bytes, and calloc leaves the value
    // zeroed until the first set.
    auto* state = static_cast<VeskState*>(calloc(1, sizeof(VeskState) + item_size));
    state->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void vesk_state_set(VeskState* state, const void* value) {
    vesk_check(state != nullptr && value != nullptr);
    VeskMutexLock lock(state->mutex, kLockLimitMs);
    memcpy(state->value, value, state->item_size);
    // Subscribers are called in subscription order, oldest first, each with a pointer to the
    // stored value rather than to the caller's copy.
    call_all(state);
}

void vesk_state_get(VeskState* state, void* value) {
    vesk_check(state != nullptr && value != nullptr);
    VeskMutexLock lock(state->mutex, kLockLimitMs);
    memcpy(value, state->value, state->item_size);
}

void* vesk_state_acquire(VeskState* state) {
    vesk_check(state != nullptr);
    // Held until vesk_state_release: no guard spans the two calls.
    vesk_check(vesk_mutex_acquire(state->mutex, kLockLimitMs) == VeskStatusOk);
    return state->value;
}

void vesk_state_release(VeskState* state) {
    vesk_check(state != nullptr);
    // Only the holder may release, and the check comes before any subscriber hears of a value
    // that the holder may still be writing.
    vesk_check(vesk_mutex_get_owner(state->mutex) == vesk_thread_get_current_id());
    // Callbacks run before the mutex is given back, so they see the finished write and no set can
    // slip in between.
    call_all(state);
    vesk_check(vesk_mutex_release(state->mutex) == VeskStatusOk);
}

VeskStateSub* vesk_state_subscribe(VeskState* state, VeskStateCallback callback, void* context) {
    vesk_check(state != nullptr && callback != nullptr);
    auto* sub = static_cast<VeskStateSub*>(calloc(1, sizeof(VeskStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    // The sub is allocated outside the lock; the lock covers only the list change and the first
    // call.
    VeskMutexLock lock(state->mutex, kLockLimitMs);
    state->subscribers.push_back(sub);
    // This first call runs under the same lock as the push, so the subscriber gets the current
    // value before any later set can reach it.
    callback(state->value, context);
    return sub;
}

void vesk_state_unsubscribe(VeskStateSub* subscription) {
    vesk_check(subscription != nullptr);
    VeskState* state = subscription->state;
    {
        VeskMutexLock lock(state->mutex, kLockLimitMs);
        // call_all also runs under this mutex, so once the removal is done no call to this
        // subscriber is still in progress.
        state->subscribers.remove(subscription);
    }
    // The subscription's memory is freed only after the lock has been dropped.
    free(subscription);
}
