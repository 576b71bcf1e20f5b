/*
 * Keeps a table of GPDMA1 channels, each marked taken or free with its interrupt slot, and hands
 * them out from 11 downward inside a critical section. Allocating and freeing both reset the
 * channel's registers and empty its interrupt slot, so a new owner finds it reset with no handler.
 * Lookups and stops crash unless the channel is allocated. The early init and deinit switch the
 * clocks of both DMA controllers.
 */
#include "vesk_hal_dma.h"

#include <mcu/gpdma.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_poll.h"

static_assert(VESK_HAL_DMA_GPDMA_CHANNELS == kMcuGpdmaChannelCount);

namespace {

// The highest channel handed out; the ones above stay with nobody.
constexpr uint32_t kHighestAllocatable = 11;

VeskHalGpdmaChannel g_channels[VESK_HAL_DMA_GPDMA_CHANNELS] = {};

// The interrupt ids are taken as consecutive: channel 3 maps to GPDMA1Channel0 + 3.
VeskHalInterruptId slot_of(uint32_t channel) {
    return static_cast<VeskHalInterruptId>(VeskHalInterruptIdGPDMA1Channel0 + channel);
}

void check_allocated(uint32_t channel) {
    if (channel >= VESK_HAL_DMA_GPDMA_CHANNELS) vesk_crash("Invalid GPDMA channel");
    if (!g_channels[channel].allocated) vesk_crash("GPDMA channel is not allocated");
}

}  // namespace

void vesk_hal_dma_init_early(void) {
    vesk_hal_bus_enable(VeskHalBusGPDMA1);
    vesk_hal_bus_enable(VeskHalBusLPDMA1);
}

void vesk_hal_dma_deinit_early(void) {
    vesk_hal_bus_disable(VeskHalBusGPDMA1);
    vesk_hal_bus_disable(VeskHalBusLPDMA1);
}

bool vesk_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vesk_check(channel != nullptr);
    VeskCriticalSection critical;
    // Starts at 12 and decrements before each test, so ch runs 11, 10, … 0 and the loop ends after
    // 0 without the unsigned index wrapping.
    for (uint32_t ch = kHighestAllocatable + 1; ch-- > 0;) {
        if (g_channels[ch].allocated) continue;
        g_channels[ch] = VeskHalGpdmaChannel{true, slot_of(ch)};
        vesk_hal_interrupt_set_isr(slot_of(ch), nullptr, nullptr);
        mcu_gpdma_channel_reset(ch);
        *channel = ch;
        return true;
    }
    return false;
}

void vesk_hal_dma_free_gpdma_channel(uint32_t channel) {
    VeskCriticalSection critical;
    check_allocated(channel);
    g_channels[channel].allocated = false;
    mcu_gpdma_channel_reset(channel);
    vesk_hal_interrupt_set_isr(slot_of(channel), nullptr, nullptr);
}

VeskHalInterruptId vesk_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    check_allocated(channel);
    return static_cast<VeskHalInterruptId>(g_channels[channel].interrupt_id);
}

bool vesk_hal_dma_stop_gpdma_channel(uint32_t channel, uint32_t timeout_ms) {
    check_allocated(channel);
    // Suspended or idle both count, since an idle channel has no transfer left to suspend.
    const auto stopped = [channel] {
        return (mcu_gpdma_get_flags(channel) & (kMcuGpdmaFlagSusp | kMcuGpdmaFlagIdle)) != 0;
    };
    mcu_gpdma_channel_suspend(channel, true);
    VeskHalPoll poll = vesk_hal_poll_start(timeout_ms);
    while (!stopped()) {
        if (!vesk_hal_poll_again(&poll) && !stopped()) return false;
    }
    mcu_gpdma_channel_abort(channel);
    mcu_gpdma_clear_flags(channel, kMcuGpdmaEventMask);
    return true;
}

void vesk_hal_dma_invalid_argument_crash(void) {
    vesk_crash("Invalid argument");
}
