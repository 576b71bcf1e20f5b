// The USB Type-C and Power Delivery interface model (UCPD1) as the board, the simulator and the
// tests see it.
//
// What it models. The registers of the port (mcu/ucpd.h) as a sink uses them: the enable, the
// sink role, the type-C detectors per line with their event flags, the line selection and the
// receiver, the interrupt mask and the flags (the interrupt line 106 follows SR & IMR), the
// reception of one message at a time and the transmission of a message (TXIS while TX_PAYSZR
// bytes are still to come; TXMSGSENT one frame time after the last) or of a Hard Reset
// (HRSTSENT). The ordered sets, the coding and the CRC are the peripheral's work and are not
// modelled bit by bit: a message the far end starts is detected after its preamble and ordered
// set (RXORDDET), then its bytes reach RXDR one by one at the wire's pace (a byte every 10 bit
// times, 33 us: RXNE, and RX_PAYSZR counts it), and after the last one, the CRC and the EOP,
// RXMSGEND ends it (with RXERR for a CRC error). A byte that arrives while RXDR still holds the
// last one is lost and sets RXOVR, as on the chip; the bytes keep coming, and RX_PAYSZR keeps
// counting, whether or not anyone reads them.
//
// DMA. With CFG1.RXDMAEN the receiver's request line to GPDMA1 (kMcuGpdmaRequestUcpd1Rx) is
// asserted while RXNE is set, with CFG1.TXDMAEN the transmitter's (kMcuGpdmaRequestUcpd1Tx) while
// TXIS is; RXDR and TXDR are mapped in the DMA model (gpdma_model_map_register), so a channel's
// beat reads or writes them as the firmware's own access would. A receive channel that stops (its
// block full) leaves the bytes after it in RXDR, unread: they overrun.
//
// The far end (the board's USB-C partner) sets the CC levels it presents, starts received
// messages and Hard Resets, and gets each transmission through its partner hook, from model
// context.
//
// Left out: the source role, fast role swap, the dead-battery and BIST modes, the frame and gap
// timing set in CFG1 (kept, not used), a transmitter that takes its bytes at the wire's pace (it
// takes them as fast as they come, and the frame's time runs from the last).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim_model.h"

extern const SimModel ucpd_model;

// A transmission of the firmware as the far end receives it (ordered set McuUcpdOrderedSet).
struct UcpdModelPartner {
    void (*transmitted)(uint8_t ordered_set, const uint8_t* bytes, size_t size, void* context);
    void (*hard_reset_sent)(void* context);
    // A received message has been read out (or the receiver went off): the next may come.
    void (*rx_free)(void* context);
    void* context;
};
void ucpd_model_set_partner(const UcpdModelPartner* partner);

// ---- The far end, from model context.
// The levels on CC1 and CC2 (0..3, as TYPEC_VSTATE reads them); a change on a line whose detector
// is on sets its TYPECEVT flag.
void ucpd_model_set_cc(uint8_t cc1, uint8_t cc2);
// A message starting on the selected line, taken when the receiver is on and its ordered set is
// one CFG1 detects (false otherwise): its bytes arrive over its air time, and `crc_error` ends it
// with RXERR. A message still arriving is cut short by it.
bool ucpd_model_receive(uint8_t ordered_set, const uint8_t* bytes, size_t size, bool crc_error);
// A message is arriving, or has arrived and the firmware has not read it out yet (RXORDDET, RXNE
// or RXMSGEND still set): a message starting now would cut it short or overrun it.
bool ucpd_model_rx_pending(void);
// A Hard Reset on the selected line: RXHRSTDET when the receiver detects Hard Resets.
bool ucpd_model_receive_hard_reset(void);

// The air time of a message of `size` bytes (preamble, ordered set, 4b5b, CRC, EOP at 300 kbit/s).
uint64_t ucpd_model_frame_ns(size_t size);

struct UcpdModelState {
    bool enabled;
    bool sink;
    bool detectors[2];
    uint8_t line;
    bool receiver;
    uint8_t cc[2];
    uint32_t flags;
    uint32_t interrupts;
    bool rx_dma;                 // CFG1.RXDMAEN
    bool tx_dma;                 // CFG1.TXDMAEN
    uint32_t messages_received;  // messages ended (RXMSGEND)
    uint32_t messages_sent;
    uint32_t rx_bytes_lost;  // bytes that arrived while RXDR still held one unread (RXOVR)
};
UcpdModelState ucpd_model_state(void);
