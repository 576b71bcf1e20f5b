// Host model of the general-purpose DMA controller (GPDMA1). So far its channels' reset, which
// the channel allocator uses; the transfers come with the drivers that move data.
#include "gpdma_model.h"

#include <atomic>

#include <mcu/gpdma.h>

#include "sim_trace.h"

namespace {

std::atomic<uint32_t> g_resets[kMcuGpdmaChannelCount];

void gpdma_power_on() {
    for (auto& r : g_resets) r.store(0);
}

}  // namespace

const SimModel gpdma_model = {"gpdma", nullptr, 0,       nullptr, 0,
                              nullptr, 0,       nullptr, nullptr, gpdma_power_on};

void mcu_gpdma_channel_reset(uint32_t channel) {
    if (channel >= kMcuGpdmaChannelCount) return;
    g_resets[channel].fetch_add(1);
    SimTrace("gpdma", "channel-reset").u32("channel", channel).emit();
}

uint32_t gpdma_model_channel_resets(uint32_t channel) {
    return channel < kMcuGpdmaChannelCount ? g_resets[channel].load() : 0;
}
