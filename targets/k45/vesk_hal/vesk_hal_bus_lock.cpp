#include "vesk_hal_bus_lock.h"

#include <vesk/core/check.h>
#include <vesk/core/thread.h>

void vesk_hal_bus_lock_apply(VeskHalBusLock* lock, VeskHalBusLockEvent event) {
    switch (event) {
        case VeskHalBusLockEventInit:
            lock->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
            break;
        case VeskHalBusLockEventDeinit:
            // Sent on the way out of the firmware, in the critical section that stops every other
            // thread for good, one of which may hold the bus: the mutex is not freed (the kernel
            // refuses to delete a held mutex), and nothing needs it back.
            break;
        case VeskHalBusLockEventLock:
            // A thread taking the bus it holds would wait for itself for ever.
            vesk_check(vesk_mutex_get_owner(lock->mutex) != vesk_thread_get_current_id());
            vesk_check(vesk_mutex_acquire(lock->mutex, VeskWaitForever) == VeskStatusOk);
            break;
        case VeskHalBusLockEventUnlock:
            vesk_check(vesk_mutex_release(lock->mutex) == VeskStatusOk);
            break;
    }
}
