// Host back end of the memory layout: the heap area is a static block of the host process, of
// the device's size unless a test or the simulator asks for another.
#include <sys/mman.h>

#include "mcu/memory_map.h"
#include "mcu_host.h"

namespace {
constexpr size_t kPage = 4096;
alignas(kPage) uint8_t g_heap_area[kMcuHostMaxHeapSize];
size_t g_heap_size = kMcuHostDefaultHeapSize;
}  // namespace

void mcu_memory_heap_area(uintptr_t* start, size_t* size_bytes) {
    // The heap clears its whole area once at set-up. Mapping the area's pages in one call
    // spares a page fault per 4 KiB in that clearing, which on a virtual machine's host is most
    // of the simulator's start-up. Where the kernel cannot (before Linux 5.14) the faults come
    // as before.
    const size_t mapped = (g_heap_size + kPage - 1) / kPage * kPage;
    (void)madvise(g_heap_area, mapped, MADV_POPULATE_WRITE);
    *start = reinterpret_cast<uintptr_t>(g_heap_area);
    *size_bytes = g_heap_size;
}

void mcu_host_set_heap_size(size_t size_bytes) {
    g_heap_size = size_bytes <= kMcuHostMaxHeapSize ? size_bytes : kMcuHostMaxHeapSize;
}
