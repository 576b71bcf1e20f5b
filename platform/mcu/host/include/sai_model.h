// The serial audio interface model (SAI1) as the board's chip models, the simulator and the tests
// see it.
//
// What it models. Two blocks with the registers of the port (mcu/sai.h). An enabled transmitter
// plays one frame per period of its frame rate, computed from the programmed registers: the SAI1
// kernel clock of the clock tree (rcc_model_sai1_kernel_hz) over the master clock's divider and
// 256 (512 with oversampling; over the frame length without the divider), 44,642.86 Hz for
// 160 MHz and divider 14. Each frame takes one data word from the block's eight-word FIFO (mono
// mode: one word for both slots) or, per enabled slot, one word each. The FIFO is filled through
// the data register by the DMA: the block's request line (kMcuGpdmaRequestSai1A/B) is asserted
// while DMA requests are enabled and the FIFO has room, so the DMA model follows at the rate of
// the frames. A frame due while the FIFO is empty is an underrun (OVRUDR set; the frame plays
// silence). Enabling takes effect at once; disabling ends with the frame in progress (reading the
// enable bit after that frame's time waits, briefly, for the model to have played it). A frame
// length that is not a power of two with the master clock's divider sets WCKCFG and the block
// does not start.
//
// Time. Frames are counted from the board time the block was enabled, so frame n plays at
// enable + n / rate whatever the host's lateness: the model consumes the frames that are due in
// steps of kSaiModelFramesPerStep on the board event queue (model context), and lets the DMA's
// beats run in between whenever the FIFO runs dry with frames still due, as the DMA of the chip
// keeps up with a FIFO of eight words.
//
// What it plays. Block A's output, as the speaker hears it, goes to a WAV file (16-bit mono PCM at
// the frame rate rounded to hertz; a data size other than 16 bits is scaled to 16, and without
// mono mode the first slot is kept): "audio.wav" in the state directory, started afresh when the
// simulator starts. A frame plays silence while the amplifier does not pass it on
// (sai_model_set_output_gate: the amplifier's model tells whether it was on at the frame's time).
// The file holds the frames played while the block was enabled; its header is brought up to date
// at every disable, every second of sound and at a flush.
//
// Left out: receivers, the bit-level serial signals and pins, the slave modes and synchronisation
// between blocks (only the settings are kept), companding, mute, the PDM interface, interrupts.
#pragma once

#include <stdint.h>

#include <string>

#include <mcu/sai.h>

#include "sim_model.h"

extern const SimModel sai_model;

constexpr uint32_t kSaiModelFramesPerStep = 32;

// The amplifier between block A and the speaker: `audible(t_ns)` says whether a frame played at
// board time t_ns reaches the speaker. Null (the default): every frame does. Kept across a
// power-on (it is the board's wiring).
typedef bool (*SaiModelOutputGate)(uint64_t t_ns, void* context);
void sai_model_set_output_gate(SaiModelOutputGate gate, void* context);

// The WAV file: opened (truncated) at `path`; false with the reason when it cannot be. Closing
// brings its header up to date. The simulator opens "audio.wav" in the state directory when the
// model attaches.
bool sai_model_open_wav(const std::string& path, std::string* error);
void sai_model_close_wav(void);

// A block as it stands.
struct SaiModelBlock {
    bool enabled;  // playing
    bool dma_enabled;
    McuSaiConfiguration configuration;
    McuSaiControl control;
    McuSaiFrame frame;
    McuSaiSlots slots;
    uint32_t frame_rate_mhz;  // frames per 1000 s while enabled (44,642,857 at 160 MHz / 14)
    uint32_t fifo_level;      // words in the FIFO
    uint64_t frames;          // frames played since power-on
    uint64_t underruns;       // frames played from an empty FIFO since power-on
    uint64_t audible_frames;  // frames that reached the speaker (block A) since power-on
    uint32_t flags;           // SR
};
SaiModelBlock sai_model_block(McuSaiBlock block);

// Fault injection: the block no longer acknowledges an enable or a disable (its enable bit keeps
// reading as it was, and it keeps its state), until cleared.
void sai_model_set_stuck(McuSaiBlock block, bool stuck);
