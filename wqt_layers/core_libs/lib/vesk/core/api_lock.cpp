#include "api_lock.h"

#include <atomic>
#include <new>

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "sync_internal.h"

namespace {

// What the event flag's block holds besides the flag: the holders and the reply slot after them.
struct Share {
    std::atomic<uint8_t> holders;  // the caller and the server, until each lets go
    uint32_t reply_size;
};

constexpr size_t kReplyOffset =
    (sizeof(Share) + kVeskApiLockReplyAlignment - 1) & ~(kVeskApiLockReplyAlignment - 1);

Share* share(VeskApiLock lock) {
    return static_cast<Share*>(vesk_sync::event_flag_room(lock));
}

// One atomic step; no lock.
void let_go(VeskApiLock lock) {
    if (share(lock)->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        vesk_event_flag_free(lock);
    }
}

}  // namespace

VeskApiLock vesk_api_lock_alloc(size_t reply_size) {
    VeskApiLock lock = vesk_sync::event_flag_alloc_with_room(kReplyOffset + reply_size);
    new (share(lock)) Share{{2}, static_cast<uint32_t>(reply_size)};
    return lock;
}

void* vesk_api_lock_reply(VeskApiLock lock, size_t size) {
    vesk_check(lock != nullptr);
    vesk_check(size <= share(lock)->reply_size);
    return reinterpret_cast<uint8_t*>(share(lock)) + kReplyOffset;
}

bool vesk_api_lock_wait(VeskApiLock lock, uint32_t timeout) {
    vesk_check(lock != nullptr);
    const uint32_t result =
        vesk_event_flag_wait(lock, VESK_API_LOCK_DONE, VeskFlagWaitAny, timeout);
    return (result & VeskFlagError) == 0;
}

void vesk_api_lock_release(VeskApiLock lock) {
    vesk_check(lock != nullptr);
    let_go(lock);
}

void vesk_api_lock_wait_and_release(VeskApiLock lock) {
    vesk_check(vesk_api_lock_wait(lock, VeskWaitForever));
    vesk_api_lock_release(lock);
}

void vesk_api_lock_done(VeskApiLock lock) {
    vesk_check(lock != nullptr);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // The server lets go before it wakes the caller, and both in one critical section: the
    // caller cannot give up in between, and a caller that waits frees the block itself once it
    // has the reply, so the heap is back to its figure when the call returns.
    bool last;
    {
        VeskCriticalSection section;
        last = share(lock)->holders.fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (!last) vesk_event_flag_set(lock, VESK_API_LOCK_DONE);
    }
    if (last) vesk_event_flag_free(lock);
}
