// The general-purpose DMA controller model (GPDMA1) as the other models, the simulator and the
// tests see it.
//
// What it models. Sixteen channels with the registers of the port (mcu/gpdma.h): a channel moves
// its block beat by beat (one beat is the wider of the two data widths), incrementing each side's
// address as configured; half of a block sets HT, the end of a block sets TC, then the channel
// loads the next linked-list item or, without one, disables itself (idle). An item that names
// itself makes a loop that runs until the channel is suspended and reset. A block length of 0 or
// one that is not a multiple of the beat sets USE and the channel does not start; a null address
// sets DTE and ends the transfer. Each channel's interrupt line (channels 0-7: lines 29-36, 8-15:
// lines 80-87) is asserted while a flag is set whose interrupt is enabled.
//
// Where the data goes. An address is memory of the process unless a peripheral model has mapped
// it as one of its registers (gpdma_model_map_register): then a beat's read or write of that
// address is the peripheral's own (a read of a receive data register takes the oldest byte, a
// write to a transmit data register queues one).
//
// Pacing. A channel with a peripheral request moves a beat only while that request line is
// asserted; the peripheral model drives the line as the hardware would (a transmitter's request
// while its FIFO has room, a receiver's while it holds data) and the channel follows: a request
// that stays low stalls the channel with its block unfinished. Memory-to-memory channels run
// freely. Channel priorities are kept but arbitration is not modelled: each channel is served in
// turn.
//
// Contexts. Beats run on the board event queue's thread (model context), never in the firmware's
// context that enabled a channel, as the controller runs beside the core. A suspend or a reset
// from the firmware waits for the beat in progress to end. Peripheral register callbacks run on
// that thread with no model lock held, so they may drive request lines.
//
// Model-side API, for the peripheral models (a USART, the front display's timers and OCTOSPI, the
// USB-C power-delivery controller, SAI):
//
//     // once: the peripheral's data registers, and its request line numbers (the chip's table)
//     gpdma_model_map_register(&g_tdr[port], {nullptr, write_tdr, &g_ports[port]});
//     gpdma_model_map_register(&g_rdr[port], {read_rdr, nullptr, &g_ports[port]});
//
//     // whenever the peripheral's readiness changes, from any context:
//     gpdma_model_set_request(kUsart1TxRequest, tx_fifo_has_room && dma_enabled);
//
// Tests and chip models observe a channel with gpdma_model_channel (its registers, progress and
// how many blocks it has completed) and can wait for the queue with sim_events_wait_idle.
//
// Left out: 2D addressing, triggers, bursts and the FIFO's packing rules (a beat reads and
// writes whole units), secure and privileged attributes, the LPDMA controller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/gpdma.h>

#include "sim_model.h"

extern const SimModel gpdma_model;

// Request lines of the controller (REQSEL values).
constexpr uint32_t kGpdmaModelRequestCount = 128;

// A peripheral register the DMA reaches. `read` gives the value a beat reads (null: reads 0);
// `write` takes the value a beat writes (null: ignored); `width` is the beat's width in bytes.
struct GpdmaModelRegister {
    uint32_t (*read)(uint8_t width, void* context);
    void (*write)(uint32_t value, uint8_t width, void* context);
    void* context;
};
constexpr size_t kGpdmaModelMaxRegisters = 32;
// Maps `address` (a register of the peripheral's port) to the callbacks; mapping an address again
// replaces its callbacks. At most kGpdmaModelMaxRegisters addresses.
void gpdma_model_map_register(const volatile void* address, const GpdmaModelRegister& reg);

// A peripheral's request line to the controller, a level; from any context.
void gpdma_model_set_request(uint32_t request, bool asserted);
bool gpdma_model_request(uint32_t request);

// A channel as it stands.
struct GpdmaModelChannel {
    bool enabled;
    bool suspended;
    uint32_t flags;       // CSR, kMcuGpdmaFlag* (IDLE included)
    uint32_t interrupts;  // the enabled interrupts, as flag bits
    McuGpdmaPriority priority;
    McuGpdmaTransfer transfer;
    uint32_t request;
    McuGpdmaRequestMode request_mode;
    uint32_t block_length;  // bytes still to move in the current block
    uintptr_t source;
    uintptr_t destination;
    const McuGpdmaNode* next;
    uint32_t blocks;  // blocks completed since the channel was last reset
    uint64_t bytes;   // bytes moved since then
};
GpdmaModelChannel gpdma_model_channel(uint32_t channel);
// How often a channel has been reset (mcu_gpdma_channel_reset) since power-on.
uint32_t gpdma_model_channel_resets(uint32_t channel);
// The interrupt line of a channel.
uint32_t gpdma_model_channel_line(uint32_t channel);

// Fault injection: sets a channel's flags (kMcuGpdmaFlag*) as the controller would report an
// error, e.g. a trigger overrun, which the model never gives by itself; a data transfer, item
// load or user setting error also ends the transfer, as it does on the chip.
void gpdma_model_inject_flags(uint32_t channel, uint32_t flags);
