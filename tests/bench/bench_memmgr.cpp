// Allocate/free pairs per second through the system heap, from a firmware task, next to the host
// C library's malloc on the same pattern in the same run.
//
// The pattern keeps 64 blocks live and replaces one per pair, in turn, with sizes from a mix of
// small records, strings and buffers, so the free list holds holes of many sizes.
#include <stdlib.h>

#include <array>

#include "bench_support.h"
#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

constexpr std::array<size_t, 16> kSizes = {16, 24,  100, 8,    300, 40,  1000, 64,
                                           12, 200, 32,  2048, 48,  128, 20,   512};
constexpr size_t kLive = 64;

// One pair: frees the block in the next slot and allocates one of the next size in its place.
void run_pattern(benchmark::State& state) {
    std::array<void*, kLive> live{};
    size_t slot = 0, size = 0;
    for (auto& p : live) p = malloc(kSizes[size++ % kSizes.size()]);
    for (auto _ : state) {
        free(live[slot]);
        live[slot] = malloc(kSizes[size++ % kSizes.size()]);
        benchmark::DoNotOptimize(live[slot]);
        slot = (slot + 1) % kLive;
    }
    for (void* p : live) free(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_SystemHeapMixedPairs(benchmark::State& state) {
    FirmwareConfig config;
    run_firmware([&] { run_pattern(state); }, config);
}
BENCHMARK(BM_SystemHeapMixedPairs)->UseRealTime();

void BM_HostMallocMixedPairs(benchmark::State& state) {
    run_pattern(state);
}
BENCHMARK(BM_HostMallocMixedPairs)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::run(
        argc, argv, {{"BM_SystemHeapMixedPairs/real_time", "BM_HostMallocMixedPairs/real_time"}});
}
