// The SAI audio output: a mono 16-bit stream on SAI1 block A to the NS4168 amplifier, from one
// buffer that a GPDMA channel plays in an endless loop, with a callback at the half and at the end
// of the buffer so that the half just played can be refilled.
//
// The frame: two 16-bit slots in 32 bit clocks, each sample in both (mono), most significant bit
// first, the frame sync low for the first 16 bit clocks from one bit before the first data bit;
// master transmitter. The rate is the SAI kernel clock over 256 times the master-clock divider
// (44,642.9 Hz at 160 MHz).
//
// Life: initialised (init: block configured, DMA channel allocated, amplifier off) → playing
// (start) → initialised (stop). The buffer and callback are set while stopped.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VeskHalSaiEventHalfTransfer = 0,
    VeskHalSaiEventTransferComplete = 1,
} VeskHalSaiEvent;

// Runs in the DMA's interrupt (Normal priority); it must not block.
typedef void (*VeskHalSaiCallback)(VeskHalSaiEvent event, void* context);

// The master-clock divider for a kernel clock (the frame rate nearest 44.1 kHz that the divider
// rule gives): q = kernel × 10 / 11,289,600, the divider q / 10, plus 1 when q ends in 9.
uint32_t vesk_hal_sai_master_clock_divider(uint32_t kernel_hz);

// Start-up step (vesk_hal_init): PLL1 P as SAI1's kernel clock, SAI1's clock, the three pins on
// alternate function 13, the amplifier allocated and off; block A disabled ("vesk_hal_sai_disable
// failed" logged at error level and false when it does not acknowledge), the divider computed and
// logged ("mckdiv: 14, real_freq: 446428" with ten times the rate, and "error: 1.23%"; above 63
// it crashes), the block programmed, PDM off, the DMA channel set up, the block's DMA requests
// on; "vesk_hal_sai_init done" logged; true.
bool vesk_hal_sai_init(void);
// The DMA channel from the allocator (none left crashes), with its transfer-complete,
// half-transfer and error interrupts, and vesk_hal_sai_isr on its interrupt slot.
void vesk_hal_sai_init_dma(void);

// The buffer of `depth` 16-bit samples played in a loop (depth × 2 bytes in one DMA block); a null
// buffer, a depth of 0 or a block above 65,535 bytes crashes.
void vesk_hal_sai_set_buffer(const int16_t* buffer, uint32_t depth);
void vesk_hal_sai_set_callback(VeskHalSaiCallback callback, void* context);

// The amplifier on with its 65 Hz filter, then, inside the critical section, the DMA loop started
// and the block enabled (a block that does not acknowledge crashes). Without a successful init it
// crashes with "SAI is not initialized".
void vesk_hal_sai_start(void);
// Inside the critical section the block disabled and the DMA stopped (either failing crashes), no
// callback pending; then the amplifier off. Without a successful init it crashes as start does.
void vesk_hal_sai_stop(void);

// The DMA loop over the buffer: buffer and size set and the channel idle, else a crash.
void vesk_hal_sai_start_dma(void);
// A running channel suspended (waiting for it to report so, as enable does) and reset; false when
// it does not suspend in time.
bool vesk_hal_sai_stop_dma(void);
// Block A's enable set / cleared, waiting until it reads back (kernel clock / 7000 × 4 polls,
// 91,428 at 160 MHz); false when the count runs out.
bool vesk_hal_sai_enable(void);
bool vesk_hal_sai_disable(void);

// The DMA channel's interrupt: half transfer and transfer complete call the callback; an error
// crashes with its text ("SAI DMA trigger overrun", "SAI DMA user setting error Hi" for a user
// setting error, "SAI DMA user setting error Lo" for a link transfer error, "SAI DMA data transfer
// error"). Each flag is cleared first.
void vesk_hal_sai_isr(void* context);
