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
// `write_many` (optional) takes up to `beats` beats from memory at once, as a FIFO that has room
// for them, and returns how many it took (0: none, its request is low now); a channel from
// incrementing memory into the register uses it instead of beat-by-beat writes.
struct GpdmaModelRegister {
    uint32_t (*read)(uint8_t width, void* context);
    void (*write)(uint32_t value, uint8_t width, void* context);
    void* context;
    uint64_t (*write_many)(const uint8_t* data, uint64_t beats, uint8_t width,
                           void* context) = nullptr;
};
constexpr size_t kGpdmaModelMaxRegisters = 32;
// Maps `address` (a register of the peripheral's port) to the callbacks; mapping an address again
// replaces its callbacks. At most kGpdmaModelMaxRegisters addresses.
void gpdma_model_map_register(const volatile void* address, const GpdmaModelRegister& reg);

// A peripheral's request line to the controller, a level; from any context.
void gpdma_model_set_request(uint32_t request, bool asserted);
bool gpdma_model_request(uint32_t request);

// Counted requests, for a peripheral that asks once per event rather than by a level (a timer's
// update, one beat each) and computes its events arithmetically: `count` requests given at once
// in model context, each moving one beat of the enabled channel that serves `request`, there and
// then (a loop of one item that names itself runs whole turns beyond the last two without moving
// their data: its block count, bytes and flags advance as they would). The beats moved.
uint64_t gpdma_model_serve_requests(uint32_t request, uint64_t count);
// How many counted requests the channel serving `request` takes before it sets a flag whose
// interrupt is enabled (UINT64_MAX: none it would take).
uint64_t gpdma_model_requests_to_interrupt(uint32_t request);
// `changed(context)` is called (no lock held, from the context of the change) whenever the
// registers of a channel that serves `request` change, so that the peripheral can compute its
// next wake-up again. One watcher per request, at most four requests.
void gpdma_model_watch_request(uint32_t request, void (*changed)(void*), void* context);
// Called in model context just before a channel's interrupt line rises, so that a model that
// computes its work lazily can bring it up to date before the firmware sees the interrupt (its
// handler may change what that model reads). Null: none.
void gpdma_model_set_before_interrupt(void (*hook)(void*), void* context);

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
    // `bytes` when the firmware last read the flags (mcu_gpdma_get_flags): what an interrupt
    // handler saw of the transfer, whenever the host got to run it.
    uint64_t bytes_at_flags_read;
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
