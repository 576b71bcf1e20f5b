// What the network layer needs around it in its fuzz targets: the kernel's mutex for one thread,
// no firmware heap, and the platform hooks (a clock that stands still, zero random bytes, no log).
#include <mongoose.h>
#include <stdlib.h>
#include <string.h>

#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>

// The kernel's mutex, for one thread.
VeskMutex* vesk_mutex_alloc(VeskMutexType) {
    return reinterpret_cast<VeskMutex*>(malloc(1));
}
void vesk_mutex_free(VeskMutex* mutex) {
    free(mutex);
}
VeskMutexLock::VeskMutexLock(VeskMutex* mutex, uint32_t) : mutex_(mutex) {
    (void)mutex_;
}
VeskMutexLock::~VeskMutexLock() {}

// No firmware heap here: buffers come from the host's, so the layer's heap bound does not apply.
bool memmgr_heap_is_ready(void) {
    return false;
}
size_t memmgr_heap_get_max_free_block(void) {
    return 0;
}

// The platform hooks.
extern "C" uint64_t mg_millis(void) {
    return 0;
}
extern "C" bool mg_random(void* buf, size_t len) {
    memset(buf, 0, len);
    return true;
}
extern "C" void mg_log_prefix(int, const char*, int, const char*) {}
extern "C" void mg_log(const char*, ...) {}
