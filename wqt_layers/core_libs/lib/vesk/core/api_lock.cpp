#include "api_lock.h"

#include "check.h"

VeskApiLock vesk_api_lock_alloc(void) {
    return vesk_event_flag_alloc();
}

void vesk_api_lock_wait_and_free(VeskApiLock lock) {
    vesk_check(lock != nullptr);
    const uint32_t result =
        vesk_event_flag_wait(lock, VESK_API_LOCK_DONE, VeskFlagWaitAny, VeskWaitForever);
    vesk_check((result & VeskFlagError) == 0);
    vesk_event_flag_free(lock);
}

bool vesk_api_lock_wait_timeout(VeskApiLock lock, uint32_t timeout) {
    vesk_check(lock != nullptr);
    const uint32_t result =
        vesk_event_flag_wait(lock, VESK_API_LOCK_DONE, VeskFlagWaitAny, timeout);
    if (result & VeskFlagError) return false;
    vesk_event_flag_free(lock);
    return true;
}

void vesk_api_lock_done(VeskApiLock lock) {
    vesk_check(lock != nullptr);
    vesk_event_flag_set(lock, VESK_API_LOCK_DONE);
}
