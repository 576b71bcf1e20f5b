// StorageBenchmark's clock; see storage_benchmark_timing.h.
#include "storage_benchmark_timing.h"

namespace {

constexpr uint64_t kCounterRange = uint64_t{1} << 32;

}  // namespace

uint64_t storage_benchmark_elapsed_cycles(uint32_t start, uint32_t end, uint32_t elapsed_ms,
                                          uint32_t cycles_per_ms) {
    const uint64_t within = static_cast<uint32_t>(end - start);
    const uint64_t by_tick = uint64_t{elapsed_ms} * cycles_per_ms;
    if (by_tick <= within) return within;
    // The whole wraps that bring the counter's difference nearest to the tick's measure.
    const uint64_t wraps = (by_tick - within + kCounterRange / 2) / kCounterRange;
    return within + wraps * kCounterRange;
}
