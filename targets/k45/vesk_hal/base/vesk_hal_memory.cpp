/*
 * Describes this target's memory: one heap region read from the chip memory map, no pool (null and
 * zero results) and no heap tracking.
 */
#include "vesk_hal_memory.h"

#include <mcu/memory_map.h>
#include <vesk/core/check.h>

const VeskHalMemoryRegion* vesk_hal_memory_get_region(uint32_t id) {
    // Static, so every call returns the same object, refreshed from the memory map on each call.
    static VeskHalMemoryRegion heap;
    vesk_check(id == VeskHalMemoryRegionIdHeap);
    mcu_memory_heap_area(&heap.start, &heap.size_bytes);
    return &heap;
}

void* vesk_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

size_t vesk_hal_memory_get_free(void) {
    return 0;
}
size_t vesk_hal_memory_max_pool_block(void) {
    return 0;
}

VeskHalMemoryHeapTrackMode vesk_hal_memory_get_heap_track_mode(void) {
    return VeskHalMemoryHeapTrackModeNone;
}
