// The USB-C port's power-delivery interface UCPD1 as a sink: Rd on both CC lines with the type-C
// detectors, the physical layer of one selected line, and whole messages in and out. Received
// bytes and bytes to send go through the peripheral's byte registers in its interrupt (slot
// VeskHalInterruptIdUCPD1, at the highest priority), which hands each event to the callbacks, in
// interrupt context.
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

// Pins PA15/PB15 analog, the peripheral's clock, the sink role on both lines with the detectors
// on, the interrupt attached. Again (the peripheral reset) sets it up anew.
void vesk_hal_ucpd_init(const VeskHalUcpdCallbacks* callbacks, void* context);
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
