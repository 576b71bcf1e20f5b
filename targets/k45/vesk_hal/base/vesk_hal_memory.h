// Memory regions, the (empty) pool, and the heap-tracking mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct {
    uintptr_t start;
    size_t size_bytes;
} VeskHalMemoryRegion;

typedef enum : uint8_t {
    VeskHalMemoryRegionIdHeap = 0,
} VeskHalMemoryRegionId;

typedef enum : uint8_t {
    VeskHalMemoryHeapTrackModeNone = 0,
    VeskHalMemoryHeapTrackModeMain = 1,
    VeskHalMemoryHeapTrackModeTree = 2,
    VeskHalMemoryHeapTrackModeAll = 3,
} VeskHalMemoryHeapTrackMode;

// The heap region for id 0; other ids crash.
const VeskHalMemoryRegion* vesk_hal_memory_get_region(uint32_t id);

// No separate pool exists on this target: allocation gives null, the figures are 0.
void* vesk_hal_memory_alloc(size_t size);
size_t vesk_hal_memory_get_free(void);
size_t vesk_hal_memory_max_pool_block(void);

VeskHalMemoryHeapTrackMode vesk_hal_memory_get_heap_track_mode(void);
