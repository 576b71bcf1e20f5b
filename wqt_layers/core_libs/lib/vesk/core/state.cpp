#include "state.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "mutex.h"
#include "thread.h"

namespace {
constexpr uint32_t kLockLimitMs = 5000;
}  // namespace

struct VeskStateSub {
    VeskState* state;
    VeskStateCallback callback;
    void* context;
    VeskStateSub* prev;
    VeskStateSub* next;
};

struct VeskState {
    VeskMutex* mutex;
    VeskStateSub* head;  // oldest first
    VeskStateSub* tail;
    size_t item_size;
    alignas(8) unsigned char value[];
};

namespace {

void lock(VeskState* state) {
    vesk_check(vesk_mutex_acquire(state->mutex, kLockLimitMs) == VeskStatusOk);
}
void unlock(VeskState* state) {
    vesk_check(vesk_mutex_release(state->mutex) == VeskStatusOk);
}

void call_all(VeskState* state) {
    for (VeskStateSub* sub = state->head; sub; sub = sub->next)
        sub->callback(state->value, sub->context);
}

}  // namespace

VeskState* vesk_state_alloc(size_t item_size) {
    vesk_check(item_size > 0);
    auto* state = static_cast<VeskState*>(calloc(1, sizeof(VeskState) + item_size));
    state->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void vesk_state_set(VeskState* state, const void* value) {
    vesk_check(state != nullptr && value != nullptr);
    lock(state);
    memcpy(state->value, value, state->item_size);
    call_all(state);
    unlock(state);
}

void vesk_state_get(VeskState* state, void* value) {
    vesk_check(state != nullptr && value != nullptr);
    lock(state);
    memcpy(value, state->value, state->item_size);
    unlock(state);
}

void* vesk_state_acquire(VeskState* state) {
    vesk_check(state != nullptr);
    lock(state);
    return state->value;
}

void vesk_state_release(VeskState* state) {
    vesk_check(state != nullptr);
    // Only the holder may release, and the check comes before any subscriber hears of a value
    // that the holder may still be writing.
    vesk_check(vesk_mutex_get_owner(state->mutex) == vesk_thread_get_current_id());
    call_all(state);
    unlock(state);
}

VeskStateSub* vesk_state_subscribe(VeskState* state, VeskStateCallback callback, void* context) {
    vesk_check(state != nullptr && callback != nullptr);
    auto* sub = static_cast<VeskStateSub*>(calloc(1, sizeof(VeskStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    lock(state);
    sub->prev = state->tail;
    if (state->tail)
        state->tail->next = sub;
    else
        state->head = sub;
    state->tail = sub;
    callback(state->value, context);
    unlock(state);
    return sub;
}

void vesk_state_unsubscribe(VeskStateSub* subscription) {
    vesk_check(subscription != nullptr);
    VeskState* state = subscription->state;
    lock(state);
    if (subscription->prev)
        subscription->prev->next = subscription->next;
    else
        state->head = subscription->next;
    if (subscription->next)
        subscription->next->prev = subscription->prev;
    else
        state->tail = subscription->prev;
    unlock(state);
    free(subscription);
}
