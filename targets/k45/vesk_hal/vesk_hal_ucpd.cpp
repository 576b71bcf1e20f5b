#include "vesk_hal_ucpd.h"

#include <string.h>

#include <mcu/gpdma.h>
#include <mcu/pwr.h>
#include <mcu/ucpd.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/log.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_dma.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_resources.h"

namespace {

constexpr char kTag[] = "VeskHalUCPD";

// The 16 MHz kernel clock undivided; bit periods of 300 kbit/s at a 600 kHz half-bit clock
// (16 MHz / 27), the transition window and the inter-frame gap of the physical layer.
constexpr McuUcpdConfiguration kConfiguration = {
    .psc_ucpdclk = 0,
    .transwin = 7,
    .ifrgap = 16,
    .hbitclkdiv = 26,
    .rx_ordered_sets = 1u << McuUcpdOrderedSetSop | kMcuUcpdRxOrderedSetHardReset,
    .rx_dma = true,
    .tx_dma = true,
};

// The bytes go by DMA (RXNE and TXIS are the channels' requests, not interrupts): the interrupt
// takes the message events.
constexpr uint32_t kTypecEvents = kMcuUcpdFlagTypecEvt1 | kMcuUcpdFlagTypecEvt2;
constexpr uint32_t kRxEvents =
    kMcuUcpdFlagRxOrdDet | kMcuUcpdFlagRxMsgEnd | kMcuUcpdFlagRxHrstDet | kMcuUcpdFlagRxOvr;
constexpr uint32_t kTxEnds = kMcuUcpdFlagTxMsgSent | kMcuUcpdFlagTxMsgDisc | kMcuUcpdFlagTxMsgAbt |
                             kMcuUcpdFlagHrstSent | kMcuUcpdFlagHrstDisc;
// How long a channel may take to stop between two beats (a beat takes well under a microsecond).
constexpr uint32_t kDmaStopTimeoutMs = 10;

struct VeskHalUcpd {
    VeskHalUcpdCallbacks callbacks;
    void* context;
    uint32_t rx_dma_channel;
    uint32_t tx_dma_channel;
    uint32_t interrupts;
    uint8_t rx_ordered_set;
    // The receive channel's block, and the transmit channel's source while a message goes out.
    uint8_t rx_buf[kVeskHalUcpdMessageMax];
    uint8_t tx_buf[kVeskHalUcpdMessageMax];
    bool tx_busy;
    bool tx_notify;
    bool initialized;
};

VeskHalUcpd g_ucpd = {};

void set_interrupts(uint32_t interrupts) {
    g_ucpd.interrupts = interrupts;
    mcu_ucpd_set_interrupts(interrupts);
}

void stop_channel(uint32_t channel) {
    if (!vesk_hal_dma_stop_gpdma_channel(channel, kDmaStopTimeoutMs))
        vesk_crash("UCPD: DMA channel does not stop");
}

// A channel of the port: byte-wide, paced by the receiver's or the transmitter's request,
// memory through port 1; no interrupt of its own (the port's message events end its work).
void set_up_channel(uint32_t channel, bool transmit) {
    const McuGpdmaTransfer transfer = transmit ? McuGpdmaTransfer{1, true, 1, 1, false, 0}
                                               : McuGpdmaTransfer{1, false, 0, 1, true, 1};
    mcu_gpdma_set_transfer(channel, &transfer);
    if (transmit) {
        mcu_gpdma_set_request(channel, kMcuGpdmaRequestUcpd1Tx,
                              McuGpdmaRequestDestinationPeripheral);
        mcu_gpdma_set_destination(channel, mcu_ucpd_txdr_address());
    } else {
        mcu_gpdma_set_request(channel, kMcuGpdmaRequestUcpd1Rx, McuGpdmaRequestSourcePeripheral);
        mcu_gpdma_set_source(channel, mcu_ucpd_rxdr_address());
    }
    mcu_gpdma_set_priority(channel, McuGpdmaPriorityHigh);
    mcu_gpdma_set_link_port(channel, 1);
    mcu_gpdma_set_interrupts(channel, 0);
}

// Reception armed: the receive channel takes the next message's bytes, at most the buffer's.
void arm_reception() {
    stop_channel(g_ucpd.rx_dma_channel);
    mcu_gpdma_set_block_length(g_ucpd.rx_dma_channel, kVeskHalUcpdMessageMax);
    mcu_gpdma_set_destination(g_ucpd.rx_dma_channel, g_ucpd.rx_buf);
    mcu_gpdma_channel_enable(g_ucpd.rx_dma_channel);
}

// What RXDR still holds, read out and dropped.
void drain_rx_data() {
    while (mcu_ucpd_get_flags() & kMcuUcpdFlagRxne) (void)mcu_ucpd_read_rx_data();
}

// The message's end: the channel stopped, the bytes it moved, and what RXDR still holds of a
// message longer than the buffer read out and dropped (the next message must not begin with it).
size_t end_reception() {
    const uint32_t channel = g_ucpd.rx_dma_channel;
    stop_channel(channel);
    const uint32_t left = mcu_gpdma_get_block_length(channel);
    const size_t moved = kVeskHalUcpdMessageMax - (left < kVeskHalUcpdMessageMax ? left : 0);
    drain_rx_data();
    const size_t received = mcu_ucpd_rx_size();
    return received < moved ? received : moved;
}

void service_receiver(uint32_t flags) {
    if (flags & kMcuUcpdFlagRxOrdDet) {
        g_ucpd.rx_ordered_set = mcu_ucpd_rx_ordered_set();
        mcu_ucpd_clear_flags(kMcuUcpdFlagRxOrdDet);
    }
    // Bytes lost in RXDR (a message longer than the buffer): its end tells the rest.
    if (flags & kMcuUcpdFlagRxOvr) mcu_ucpd_clear_flags(kMcuUcpdFlagRxOvr);
    if (flags & kMcuUcpdFlagRxMsgEnd) {
        const bool error = (mcu_ucpd_get_flags() & kMcuUcpdFlagRxErr) != 0;
        const size_t size = end_reception();
        mcu_ucpd_clear_flags(kMcuUcpdFlagRxMsgEnd | kMcuUcpdFlagRxErr);
        if (error) {
            if (g_ucpd.callbacks.rx_error) g_ucpd.callbacks.rx_error(g_ucpd.context);
        } else if (g_ucpd.callbacks.received) {
            g_ucpd.callbacks.received(g_ucpd.rx_ordered_set, g_ucpd.rx_buf, size, g_ucpd.context);
        }
        // The next message, unless the callback switched the receiver off.
        if (g_ucpd.interrupts & kMcuUcpdFlagRxMsgEnd) arm_reception();
    }
    if (flags & kMcuUcpdFlagRxHrstDet) {
        mcu_ucpd_clear_flags(kMcuUcpdFlagRxHrstDet);
        if (g_ucpd.callbacks.hard_reset_received)
            g_ucpd.callbacks.hard_reset_received(g_ucpd.context);
    }
}

void service_transmitter(uint32_t flags) {
    if ((flags & kTxEnds) == 0) return;
    mcu_ucpd_clear_flags(flags & kTxEnds);
    // A message discarded or aborted may leave its block unfinished.
    stop_channel(g_ucpd.tx_dma_channel);
    const bool notify = g_ucpd.tx_notify;
    g_ucpd.tx_busy = g_ucpd.tx_notify = false;
    if (notify && g_ucpd.callbacks.tx_done) g_ucpd.callbacks.tx_done(g_ucpd.context);
}

void ucpd_isr(void*) {
    const uint32_t flags = mcu_ucpd_get_flags() & g_ucpd.interrupts;
    if (flags & kTypecEvents) {
        mcu_ucpd_clear_flags(flags & kTypecEvents);
        uint8_t cc1 = 0, cc2 = 0;
        vesk_hal_ucpd_cc_levels(&cc1, &cc2);
        if (g_ucpd.callbacks.cc_event) g_ucpd.callbacks.cc_event(cc1, cc2, g_ucpd.context);
    }
    if (flags & kRxEvents) service_receiver(flags);
    service_transmitter(flags);
}

// Claims the transmitter; false when it is busy or no line is selected.
bool claim_transmitter(bool notify) {
    vesk_check(g_ucpd.initialized);
    VeskCriticalSection critical;
    if (g_ucpd.tx_busy || !(g_ucpd.interrupts & kMcuUcpdFlagRxMsgEnd)) return false;
    g_ucpd.tx_busy = true;
    g_ucpd.tx_notify = notify;
    return true;
}

}  // namespace

void vesk_hal_ucpd_init(const VeskHalUcpdCallbacks* callbacks, void* context,
                        uint32_t rx_dma_channel, uint32_t tx_dma_channel) {
    vesk_check(callbacks != nullptr && rx_dma_channel != tx_dma_channel);
    // Both channels must be the caller's (the allocator's check).
    (void)vesk_hal_dma_get_gpdma_interrupt_id(rx_dma_channel);
    (void)vesk_hal_dma_get_gpdma_interrupt_id(tx_dma_channel);
    // Set up anew after a reset of the peripheral: the slot is taken again, the old channels
    // stopped.
    if (g_ucpd.initialized) {
        vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUCPD1, VeskHalInterruptPriorityHighest,
                                      nullptr, nullptr);
        mcu_ucpd_enable(false);
        stop_channel(g_ucpd.rx_dma_channel);
        stop_channel(g_ucpd.tx_dma_channel);
    }
    memset(&g_ucpd, 0, sizeof g_ucpd);
    g_ucpd.callbacks = *callbacks;
    g_ucpd.context = context;
    g_ucpd.rx_dma_channel = rx_dma_channel;
    g_ucpd.tx_dma_channel = tx_dma_channel;
    set_up_channel(rx_dma_channel, false);
    set_up_channel(tx_dma_channel, true);
    vesk_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    vesk_hal_bus_enable(VeskHalBusUCPD1);
    mcu_pwr_set_ucpd_dead_battery_disabled(true);
    mcu_ucpd_enable(false);
    mcu_ucpd_configure(&kConfiguration);
    mcu_ucpd_enable(true);
    mcu_ucpd_set_sink();
    mcu_ucpd_clear_flags(0xFFFFFFFFu);
    mcu_ucpd_set_detectors(true, true);
    set_interrupts(kTypecEvents);
    vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUCPD1, VeskHalInterruptPriorityHighest,
                                  ucpd_isr, nullptr);
    g_ucpd.initialized = true;
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Init OK");
}

bool vesk_hal_ucpd_is_initialized(void) {
    return g_ucpd.initialized;
}

void vesk_hal_ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2) {
    *cc1 = mcu_ucpd_cc_state(1);
    *cc2 = mcu_ucpd_cc_state(2);
}

void vesk_hal_ucpd_set_detectors(bool on) {
    vesk_check(g_ucpd.initialized);
    mcu_ucpd_set_detectors(on, on);
    VeskCriticalSection critical;
    set_interrupts(on ? g_ucpd.interrupts | kTypecEvents : g_ucpd.interrupts & ~kTypecEvents);
}

void vesk_hal_ucpd_rx_start(uint8_t line) {
    vesk_check(g_ucpd.initialized && (line == 1 || line == 2));
    mcu_ucpd_set_receiver(false);
    {
        VeskCriticalSection critical;
        set_interrupts(g_ucpd.interrupts & kTypecEvents);
        g_ucpd.tx_busy = false;
    }
    stop_channel(g_ucpd.tx_dma_channel);
    mcu_ucpd_select_line(line);
    drain_rx_data();
    mcu_ucpd_clear_flags(kRxEvents | kMcuUcpdFlagRxErr | kTxEnds);
    {
        VeskCriticalSection critical;
        arm_reception();
        set_interrupts(g_ucpd.interrupts | kRxEvents | kTxEnds);
    }
    mcu_ucpd_set_receiver(true);
}

void vesk_hal_ucpd_rx_stop(void) {
    vesk_check(g_ucpd.initialized);
    mcu_ucpd_set_receiver(false);
    bool notify;
    {
        VeskCriticalSection critical;
        set_interrupts(g_ucpd.interrupts & kTypecEvents);
        notify = g_ucpd.tx_notify;
        g_ucpd.tx_busy = g_ucpd.tx_notify = false;
        stop_channel(g_ucpd.rx_dma_channel);
    }
    stop_channel(g_ucpd.tx_dma_channel);
    mcu_ucpd_select_line(0);
    // A transmission cut short ends here for whoever waits for it.
    if (notify && g_ucpd.callbacks.tx_done) g_ucpd.callbacks.tx_done(g_ucpd.context);
}

bool vesk_hal_ucpd_transmit(const uint8_t* bytes, size_t size, bool notify) {
    vesk_check(bytes != nullptr && size > 0 && size <= kVeskHalUcpdMessageMax);
    if (!claim_transmitter(notify)) return false;
    memcpy(g_ucpd.tx_buf, bytes, size);
    // The block first, so that the transmitter's first request finds it.
    const uint32_t channel = g_ucpd.tx_dma_channel;
    stop_channel(channel);
    mcu_gpdma_set_block_length(channel, static_cast<uint32_t>(size));
    mcu_gpdma_set_source(channel, g_ucpd.tx_buf);
    mcu_gpdma_channel_enable(channel);
    mcu_ucpd_set_tx_ordered_set(McuUcpdOrderedSetSop);
    mcu_ucpd_set_tx_size(static_cast<uint16_t>(size));
    mcu_ucpd_send();
    return true;
}

bool vesk_hal_ucpd_transmit_hard_reset(bool notify) {
    if (!claim_transmitter(notify)) return false;
    mcu_ucpd_send_hard_reset();
    return true;
}
