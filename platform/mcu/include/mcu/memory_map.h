// Port of the memory layout: the RAM the linker leaves after the static data, which the core
// heap manages.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Start and size of the free RAM after the zero-initialised data (up to the main stack reserve).
void mcu_memory_heap_area(uintptr_t* start, size_t* size_bytes);
