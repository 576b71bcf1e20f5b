// Mutexes, normal or recursive. Not usable from interrupts; not subscribable to an event loop.
#pragma once

#include "event_loop_link.h"
#include "kernel.h"
#include "status.h"

typedef struct VeskMutex VeskMutex;

typedef enum : uint8_t {
    VeskMutexTypeNormal = 0,
    VeskMutexTypeRecursive = 1,
} VeskMutexType;

VeskMutex* vesk_mutex_alloc(VeskMutexType type);
void vesk_mutex_free(VeskMutex* mutex);
// A recursive mutex may be taken again by its holder. VeskStatusErrorISR in an interrupt.
VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout);
// VeskStatusErrorResource when the caller does not hold it; VeskStatusErrorISR in an interrupt.
VeskStatus vesk_mutex_release(VeskMutex* mutex);
// The holding thread, or null. Also from an interrupt.
VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex);

// The lock guard of a mutex: acquired for the guard's scope (waiting up to `timeout`; not having
// it in time is a crash, not a silent deadlock), released at its end.
class VeskMutexLock {
  public:
    explicit VeskMutexLock(VeskMutex* mutex, uint32_t timeout = VeskWaitForever);
    ~VeskMutexLock();
    VeskMutexLock(const VeskMutexLock&) = delete;
    VeskMutexLock& operator=(const VeskMutexLock&) = delete;

  private:
    VeskMutex* mutex_;
};
