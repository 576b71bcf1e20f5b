// StorageBenchmark's clock: the core's 32-bit cycle counter, which wraps after 2^32 cycles (about
// 26.8 s at 160 MHz), extended by the kernel's millisecond tick so that a series of any length is
// timed right.
#pragma once

#include <stdint.h>

// The cycles between two readings of the counter taken `elapsed_ms` kernel ticks apart, at
// `cycles_per_ms`: the counter's difference plus the whole wraps that the tick says happened in
// between (the number of wraps nearest to the tick's measure). A `cycles_per_ms` of 0 counts no
// wraps.
uint64_t storage_benchmark_elapsed_cycles(uint32_t start, uint32_t end, uint32_t elapsed_ms,
                                          uint32_t cycles_per_ms);
