// StorageBenchmark: runs once and returns, its results in the log under "StorageBenchmark": the
// card's state, the number of files and folders on "/ext", then for 1, 2, 5, 10, 50, 64, 128 and
// 256 blocks of 512 bytes the time and speed of ten writes and ten reads of "/ext/benchmark.bin"
// (which stays on the volume), and the first byte read back that differs from the pattern
// written. A write that fails ends that size's write; its read still runs.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "StorageBenchmark").
int32_t storage_benchmark(void* context);
