// Host back end of the memory layout: the heap area is a static block of the host process, of
// the device's size unless a test or the simulator asks for another.
#include "mcu/memory_map.h"
#include "mcu_host.h"

namespace {
alignas(8) uint8_t g_heap_area[kMcuHostMaxHeapSize];
size_t g_heap_size = kMcuHostDefaultHeapSize;
}  // namespace

void mcu_memory_heap_area(uintptr_t* start, size_t* size_bytes) {
    *start = reinterpret_cast<uintptr_t>(g_heap_area);
    *size_bytes = g_heap_size;
}

void mcu_host_set_heap_size(size_t size_bytes) {
    g_heap_size = size_bytes <= kMcuHostMaxHeapSize ? size_bytes : kMcuHostMaxHeapSize;
}
