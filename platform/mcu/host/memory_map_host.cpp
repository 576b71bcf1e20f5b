// Host back end of the memory layout: the heap area is a block of the host process, of the
// device's size unless a test or the simulator asks for another.
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mcu/memory_map.h"
#include "mcu_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LEAK_SANITIZER 1
#endif
#endif
#ifdef VESK_LEAK_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace {
constexpr size_t kPage = 4096;
size_t g_heap_size = kMcuHostDefaultHeapSize;

// The largest area, mapped once and never released: only the pages a heap of the size asked for
// touches cost memory. It lies below 4 GiB, as the device's memory does: the peripheral models
// take the heap's buffers through 32-bit address registers, and reports print 32-bit addresses.
uint8_t* heap_area() {
    static uint8_t* const area = [] {
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_32BIT
        flags |= MAP_32BIT;
#endif
        void* p = mmap(nullptr, kMcuHostMaxHeapSize, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p == MAP_FAILED ||
            reinterpret_cast<uintptr_t>(p) + kMcuHostMaxHeapSize > (uintptr_t{1} << 32)) {
            static const char msg[] = "memory map: no heap area below 4 GiB\n";
            (void)!write(2, msg, sizeof msg - 1);
            abort();
        }
        return static_cast<uint8_t*>(p);
    }();
    return area;
}

// Under the leak checker, the part of the area in use is searched for pointers to host blocks
// (a host thread's allocation may be kept in a firmware object), as a static array would be;
// the rest, never touched, is not read at every process's exit.
void search_for_pointers(uint8_t* area, size_t mapped) {
#ifdef VESK_LEAK_SANITIZER
    static size_t registered = 0;
    if (registered == mapped) return;
    if (registered) __lsan_unregister_root_region(area, registered);
    __lsan_register_root_region(area, mapped);
    registered = mapped;
#else
    (void)area;
    (void)mapped;
#endif
}

}  // namespace

void mcu_memory_heap_area(uintptr_t* start, size_t* size_bytes) {
    uint8_t* area = heap_area();
    const size_t mapped = (g_heap_size + kPage - 1) / kPage * kPage;
    search_for_pointers(area, mapped);
    // The heap clears its whole area once at set-up. Mapping the area's pages in one call
    // spares a page fault per 4 KiB in that clearing, which on a virtual machine's host is most
    // of the simulator's start-up. Where the kernel cannot (before Linux 5.14) the faults come
    // as before.
    (void)madvise(area, mapped, MADV_POPULATE_WRITE);
    *start = reinterpret_cast<uintptr_t>(area);
    *size_bytes = g_heap_size;
}

void mcu_host_set_heap_size(size_t size_bytes) {
    g_heap_size = size_bytes <= kMcuHostMaxHeapSize ? size_bytes : kMcuHostMaxHeapSize;
}
