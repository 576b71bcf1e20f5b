// Port of the octo-SPI interface OCTOSPI1, as far as a plain stream is written through it:
// indirect write mode with a data phase only (no instruction, address, alternate bytes or dummy
// cycles), on one, two, four or eight data lines, its clock the kernel clock divided by
// prescaler + 1. Each data byte takes 8 / lines clocks, most significant bits first (with two
// lines: bits 7/6, then 5/4, 3/2, 1/0 on IO1/IO0). Data comes through the data register, by
// single writes or by the DMA (a request while the FIFO has room).
//
// Configured while disabled; a transfer starts at the first write to the data register once the
// interface is enabled in indirect write mode, and ends when the data length has been sent (TCF).
#pragma once

#include <stdint.h>

// GPDMA1 request line (REQSEL) of OCTOSPI1.
constexpr uint32_t kMcuGpdmaRequestOctospi1 = 40;
// The FIFO's depth in bytes.
constexpr uint32_t kMcuOctospiFifoDepth = 32;

// CCR.DMODE: the data phase's lines.
typedef enum : uint8_t {
    McuOctospiDataNone = 0,
    McuOctospiData1Line = 1,
    McuOctospiData2Lines = 2,
    McuOctospiData4Lines = 3,
    McuOctospiData8Lines = 4,
} McuOctospiDataLines;

// CR.EN.
void mcu_octospi_set_enabled(bool enabled);
bool mcu_octospi_is_enabled(void);
// CR.ABORT: the transfer in progress is dropped, the FIFO emptied; BUSY clears.
void mcu_octospi_abort(void);
// DCR2.PRESCALER 0-255: the interface clock is the kernel clock over prescaler + 1.
void mcu_octospi_set_prescaler(uint32_t prescaler);
// CR.FMODE = indirect write, CR.FTHRES: the FIFO asks for data while it has `bytes` free (1-32).
void mcu_octospi_set_indirect_write(uint32_t fifo_threshold_bytes);
// CCR: the data phase alone, on `lines`.
void mcu_octospi_set_data_phase(McuOctospiDataLines lines);
// CR.DMAEN: the FIFO's requests go to the DMA.
void mcu_octospi_set_dma(bool enabled);
// DLR: the bytes of the next transfer (DLR = bytes − 1).
void mcu_octospi_set_data_length(uint32_t bytes);
// DR, written with one byte (an 8-bit access); the address the DMA writes.
void mcu_octospi_write_data8(uint8_t byte);
volatile uint8_t* mcu_octospi_data_register(void);

// SR flags; FCR clears TEF and TCF (same bits). BUSY: a transfer is in progress.
constexpr uint32_t kMcuOctospiFlagTe = 1u << 0;  // transfer error
constexpr uint32_t kMcuOctospiFlagTc = 1u << 1;  // transfer complete
constexpr uint32_t kMcuOctospiFlagBusy = 1u << 5;
uint32_t mcu_octospi_get_flags(void);
void mcu_octospi_clear_flags(uint32_t flags);
