// Port of the general-purpose DMA controller (GPDMA1): 16 channels. So far what the channel
// allocator needs; the transfer registers come with the drivers that move data.
#pragma once

#include <stdint.h>

constexpr uint32_t kMcuGpdmaChannelCount = 16;

// CCR.RESET: the channel stops and every register of it returns to its reset value.
void mcu_gpdma_channel_reset(uint32_t channel);
