// Controls of the host back ends that only the simulator process and the tests use.
#pragma once

#include <stddef.h>

// Size of the heap area (default: the device's 2,275,248 bytes; at most 16 MiB). Takes effect
// for the next heap set-up.
void mcu_host_set_heap_size(size_t size_bytes);
constexpr size_t kMcuHostDefaultHeapSize = 2275248;
constexpr size_t kMcuHostMaxHeapSize = 16u * 1024 * 1024;
