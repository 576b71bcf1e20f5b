// The USB-C port's power-delivery interface UCPD1 as a sink: Rd on both CC lines with the type-C
// detectors, the physical layer of one selected line, and whole messages in and out. The bytes
// go by DMA on two GPDMA1 channels that the caller has allocated (vesk_hal_dma.h), byte-wide and
// paced by the peripheral's receive and transmit requests: reception is armed for 32 bytes
// (kVeskHalUcpdMessageMax) and stopped at the message's end, whose size is what RX_PAYSZR counted
// (at most what the channel moved: a longer message is cut at the buffer, the rest read out of
// RXDR and dropped); a transmission is one DMA block from the module's own copy of the message,
// started before TX_PAYSZR and TXSEND. The peripheral's interrupt (slot VeskHalInterruptIdUCPD1,
// at the highest priority) takes the message events and hands each to the callbacks, in
// interrupt context; the channels have no interrupt of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kVeskHalUcpdMessageMax = 32;

typedef struct {
    // A type-C event, with both lines' levels (0 nothing, 1 default USB, 2 1.5 A, 3 3.0 A).
    void (*cc_event)(uint8_t cc1, uint8_t cc2, void* context);
    // A message received without error: its ordered set (McuUcpdOrderedSet) and its bytes.
    void (*received)(uint8_t ordered_set, const uint8_t* bytes, size_t size, void* context);
    void (*rx_error)(void* context);
    void (*hard_reset_received)(void* context);
    // A transmission started with `notify` has gone (or was discarded).
    void (*tx_done)(void* context);
} VeskHalUcpdCallbacks;

// Pins PA15/PB15 analog, the peripheral's clock, the receive and transmit channels (allocated
// GPDMA1 channels, two different ones) set up for it, the sink role on both lines with the
// detectors on, the interrupt attached. Again (the peripheral reset) sets it up anew.
void vesk_hal_ucpd_init(const VeskHalUcpdCallbacks* callbacks, void* context,
                        uint32_t rx_dma_channel, uint32_t tx_dma_channel);
bool vesk_hal_ucpd_is_initialized(void);

void vesk_hal_ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2);
// The type-C detectors of both lines (and their events).
void vesk_hal_ucpd_set_detectors(bool on);

// The receiver on `line` (1 or 2) with its interrupts, or off.
void vesk_hal_ucpd_rx_start(uint8_t line);
void vesk_hal_ucpd_rx_stop(void);

// Starts an SOP message of `size` bytes (at most kVeskHalUcpdMessageMax); false, sending nothing,
// while another transmission is under way or no line is selected. From a thread or the
// interrupt.
bool vesk_hal_ucpd_transmit(const uint8_t* bytes, size_t size, bool notify);
bool vesk_hal_ucpd_transmit_hard_reset(bool notify);
