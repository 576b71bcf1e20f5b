// The GPDMA1 channel allocator: hands out channels 11 down to 0 (channels 12-15 are never handed
// out), each with its interrupt slot.
#pragma once

#include <stdint.h>

#include "vesk_hal_interrupt.h"

typedef struct {
    bool allocated;
    uint32_t interrupt_id;  // a VeskHalInterruptId
} VeskHalGpdmaChannel;

constexpr uint32_t VESK_HAL_DMA_GPDMA_CHANNELS = 16;

// The clocks of GPDMA1 and LPDMA1 on / off.
void vesk_hal_dma_init_early(void);
void vesk_hal_dma_deinit_early(void);

// Takes the highest free channel of 0-11: its interrupt slot emptied, its registers reset, its
// number in *channel; false when all twelve are taken.
bool vesk_hal_dma_allocate_gpdma_channel(uint32_t* channel);
// Gives a channel back: its registers reset, its interrupt handler removed. A channel that is
// not allocated crashes.
void vesk_hal_dma_free_gpdma_channel(uint32_t channel);
// The channel's interrupt slot; "Invalid GPDMA channel" above 15, "GPDMA channel is not
// allocated" for a free one.
VeskHalInterruptId vesk_hal_dma_get_gpdma_interrupt_id(uint32_t channel);
// Stops a channel between two beats: suspended until it says so (or idle: its transfer had
// ended), then its transfer abandoned (its configuration stays) and its event flags cleared.
// False when it has not stopped within `timeout_ms`; the channel is looked at once more after
// the time-out, so a caller held up past it still finds a channel that did stop.
bool vesk_hal_dma_stop_gpdma_channel(uint32_t channel, uint32_t timeout_ms);
// Crashes with "Invalid argument".
[[noreturn]] void vesk_hal_dma_invalid_argument_crash(void);
