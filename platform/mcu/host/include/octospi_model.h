// The octo-SPI interface model (OCTOSPI1) as the board's chip models, the simulator and the tests
// see it.
//
// What it models. The registers of the port (mcu/octospi.h) in indirect write mode with a data
// phase only: a transfer of DLR + 1 bytes starts with the first byte written to the data register
// (by the firmware or by the DMA) and leaves on the data lines at 8 / lines clocks a byte, the
// clock being the kernel clock (the bus clock of the clock tree) over prescaler + 1. The 32-byte
// FIFO asks the DMA for data (kMcuGpdmaRequestOctospi1) while DMA requests are enabled, the
// transfer takes more and it has room. Byte k of a transfer leaves the lines at its start plus k
// byte times, as the chip's DMA keeps its FIFO fed: a DMA served late finds the room the lines
// have made meanwhile (so a late host moves more bytes per service rather than stretching the
// stream), and a full FIFO asks again once it has drained to its threshold. The transfer
// completes (TCF, BUSY clear) when its last byte has left (a byte time after the last write if
// the data came later than the lines would have taken it); its bytes then reach the board as one
// stream (octospi_model_set_output), as do those that had left at an abort (a cut stream).

// Checks: a byte written while a transfer is still leaving and has taken all its bytes (a second
// transfer begun too early) is counted and dropped.
//
// Left out: the instruction, address, alternate-byte and dummy phases, the other modes (read,
// automatic polling, memory-mapped), interrupts, the timeout counter and the I/O manager.
#pragma once

#include <stdint.h>

#include <mcu/octospi.h>

#include "sim_model.h"

extern const SimModel octospi_model;

// The longest transfer handed to the board whole; beyond it the bytes are sent but not handed over.
constexpr uint32_t kOctospiModelMaxTransfer = 16384;

// Where the lines go (the board's wiring): a transfer's `count` bytes as they left, from board
// time `start_ns` (its first byte written) to `end_ns`. Model context (or the context of an
// abort).
typedef void (*OctospiModelOutput)(const uint8_t* bytes, uint32_t count, uint64_t start_ns,
                                   uint64_t end_ns, void* context);
void octospi_model_set_output(OctospiModelOutput output, void* context);

struct OctospiModelState {
    bool enabled;
    bool indirect_write;
    bool dma;
    McuOctospiDataLines lines;
    uint32_t prescaler;
    uint32_t fifo_threshold;
    uint32_t data_length;  // DLR + 1
    bool busy;
    uint32_t transfers;      // begun since power-on
    uint64_t last_start_ns;  // board time of the last transfer's first byte
    uint32_t early_writes;   // bytes written while a finished-taking transfer still left
};
OctospiModelState octospi_model_state(void);
