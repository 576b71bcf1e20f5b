// Port of the serial audio interface SAI1: its two audio blocks (A and B), each a transmitter or
// receiver of frames of slots on a bit clock divided from the SAI's kernel clock, with an
// eight-word FIFO that the DMA fills (a transmitter asks for data while its FIFO has room).
//
// A block is configured while it is disabled: configuration (CR1 but its enable bits), FIFO and
// companding (CR2), frame (FRCR) and slots (SLOTR), then enabled. Enabling takes effect at once;
// disabling ends with the frame in progress, so the enable bit reads back set until then.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuSai1A = 0,
    McuSai1B = 1,
    McuSaiBlockCount = 2,
} McuSaiBlock;

// GPDMA1 request lines (REQSEL) of the blocks.
constexpr uint32_t kMcuGpdmaRequestSai1A = 93;
constexpr uint32_t kMcuGpdmaRequestSai1B = 94;

// FIFO depth of a block, in data words.
constexpr uint32_t kMcuSaiFifoDepth = 8;
// CR1.MCKDIV is 6 bits wide.
constexpr uint32_t kMcuSaiMaxMasterClockDivider = 63;

// GCR.SYNCOUT: the synchronisation the SAI gives the other SAI (none, or block A's or B's).
typedef enum : uint8_t {
    McuSaiSyncOutputNone = 0,
    McuSaiSyncOutputBlockA = 1,
    McuSaiSyncOutputBlockB = 2,
} McuSaiSyncOutput;
void mcu_sai_set_sync_output(McuSaiSyncOutput output);
// PDMCR.PDMEN: the PDM interface for digital microphones.
void mcu_sai_set_pdm(bool enabled);

// CR1's configuration fields.
typedef enum : uint8_t {
    McuSaiModeMasterTransmitter = 0,
    McuSaiModeMasterReceiver = 1,
    McuSaiModeSlaveTransmitter = 2,
    McuSaiModeSlaveReceiver = 3,
} McuSaiMode;
typedef enum : uint8_t {
    McuSaiProtocolFree = 0,
    McuSaiProtocolSpdif = 1,
    McuSaiProtocolAc97 = 2,
} McuSaiProtocol;
// CR1.DS values.
typedef enum : uint8_t {
    McuSaiDataSize8 = 2,
    McuSaiDataSize10 = 3,
    McuSaiDataSize16 = 4,
    McuSaiDataSize20 = 5,
    McuSaiDataSize24 = 6,
    McuSaiDataSize32 = 7,
} McuSaiDataSize;
// CR1.SYNCEN: the block's own clocks, or another block's.
typedef enum : uint8_t {
    McuSaiSyncAsynchronous = 0,
    McuSaiSyncInternal = 1,
    McuSaiSyncExternal = 2,
} McuSaiSync;
typedef struct {
    McuSaiMode mode;
    McuSaiProtocol protocol;
    McuSaiDataSize data_size;
    bool lsb_first;
    // CKSTR: what the block sends changes on the bit clock's falling edge (what it receives is
    // sampled on the rising edge), as I2S has it; false: the other way round.
    bool changes_on_falling_edge;
    McuSaiSync sync;
    bool mono;          // each data word goes to both slots of a two-slot frame
    bool output_drive;  // OUTDRIV: the lines are driven as soon as the block is configured
    // NODIV: the bit clock comes from the kernel clock without the master clock's divider.
    bool no_divider;
    // MCKDIV 0-63: the master clock is the kernel clock divided by this (0 counts as 1); the frame
    // rate is the master clock over 256 (over 512 with OSR).
    uint8_t master_clock_divider;
    bool oversampling_512;
} McuSaiConfiguration;
void mcu_sai_configure(McuSaiBlock block, const McuSaiConfiguration* configuration);

// CR2.
typedef enum : uint8_t {
    McuSaiFifoThresholdEmpty = 0,
    McuSaiFifoThresholdQuarter = 1,
    McuSaiFifoThresholdHalf = 2,
    McuSaiFifoThresholdThreeQuarters = 3,
    McuSaiFifoThresholdFull = 4,
} McuSaiFifoThreshold;
typedef enum : uint8_t {
    McuSaiCompandingNone = 0,
    McuSaiCompandingMuLaw = 2,
    McuSaiCompandingALaw = 3,
} McuSaiCompanding;
typedef struct {
    McuSaiFifoThreshold fifo_threshold;
    McuSaiCompanding companding;
    bool mute;
} McuSaiControl;
void mcu_sai_set_control(McuSaiBlock block, const McuSaiControl* control);

// FRCR: the frame's length and its frame-sync signal.
typedef struct {
    uint16_t length;        // bit clocks per frame, 8-256 (FRL + 1)
    uint8_t active_length;  // bit clocks the frame sync is active, 1-128 (FSALL + 1)
    bool channel_side;      // FSDEF: the frame sync also marks the channel side
    bool active_high;       // FSPOL
    bool before_first_bit;  // FSOFF: asserted one bit clock before the first data bit
} McuSaiFrame;
void mcu_sai_set_frame(McuSaiBlock block, const McuSaiFrame* frame);

// SLOTR: the slots of a frame.
typedef enum : uint8_t {
    McuSaiSlotSizeData = 0,  // a slot is as wide as the data
    McuSaiSlotSize16 = 1,
    McuSaiSlotSize32 = 2,
} McuSaiSlotSize;
typedef struct {
    uint8_t first_bit_offset;  // FBOFF
    McuSaiSlotSize size;
    uint8_t count;     // slots per frame, 1-16 (NBSLOT + 1)
    uint16_t enabled;  // SLOTEN: a bit per slot
} McuSaiSlots;
void mcu_sai_set_slots(McuSaiBlock block, const McuSaiSlots* slots);

// CR1.SAIEN, and the bit as it reads back.
void mcu_sai_enable(McuSaiBlock block, bool enabled);
bool mcu_sai_is_enabled(McuSaiBlock block);
// CR1.DMAEN: the block's DMA request.
void mcu_sai_set_dma(McuSaiBlock block, bool enabled);
// DR: the block's data register (the FIFO), the DMA's destination for a transmitter.
volatile uint32_t* mcu_sai_data_register(McuSaiBlock block);

// SR flags; CLRFR clears the sticky ones (same bits).
constexpr uint32_t kMcuSaiFlagOverrunUnderrun = 1u << 0;  // a transmitter's FIFO ran empty
constexpr uint32_t kMcuSaiFlagWrongClock = 1u << 2;       // frame length against the clock
constexpr uint32_t kMcuSaiFlagFifoRequest = 1u << 3;      // FREQ: the FIFO wants data
uint32_t mcu_sai_get_flags(McuSaiBlock block);
void mcu_sai_clear_flags(McuSaiBlock block, uint32_t flags);
