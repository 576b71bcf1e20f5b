// Port of the general-purpose DMA controller (GPDMA1): 16 channels, each moving one block of up
// to 65,535 bytes between memory and a peripheral's data register (or memory to memory), paced
// by the peripheral's request line, with half-transfer and transfer-complete events, and an
// optional linked list of further blocks, which may loop.
//
// A channel is configured while it is disabled: transfer (CTR1), request (CTR2), priority and
// link port (CCR), then block length, source and destination (CBR1, CSAR, CDAR), and enabled.
// A single block ends the transfer: the channel disables itself (IDLE) with TC set. With a
// linked list (CLLR), the next item's block length, source and destination are loaded when a
// block ends, and so on until an item without a successor; an item that names itself loops for
// ever (until the channel is suspended and reset).
#pragma once

#include <stdint.h>

constexpr uint32_t kMcuGpdmaChannelCount = 16;
// CBR1.BNDT is 16 bits wide.
constexpr uint32_t kMcuGpdmaMaxBlockLength = 65535;

// CCR.RESET once the channel is idle or suspended, then every register of it back to its reset
// value: the channel is as after power-on (the allocator's clean hand-over).
void mcu_gpdma_channel_reset(uint32_t channel);
// CCR.EN: starts the transfer the registers describe.
void mcu_gpdma_channel_enable(uint32_t channel);
// CCR.EN as the channel reports it: clear once the transfer has ended or the channel was reset.
bool mcu_gpdma_channel_is_enabled(uint32_t channel);
// CCR.SUSP: the channel stops after the current beat and reports SUSP; clearing it goes on.
void mcu_gpdma_channel_suspend(uint32_t channel, bool suspended);
// CCR.RESET alone: the transfer in progress is abandoned (EN and SUSP clear); the configuration
// (CCR's other fields, CTR1, CTR2, the linked list) stays, and block length, source and
// destination are written again before the next enable. Takes effect on an idle or suspended
// channel.
void mcu_gpdma_channel_abort(uint32_t channel);

// CSR flags; CFCR clears them (same bits); CCR's interrupt enables use the same bits too.
constexpr uint32_t kMcuGpdmaFlagIdle = 1u << 0;   // status only: the channel is not enabled
constexpr uint32_t kMcuGpdmaFlagTc = 1u << 8;     // a block transferred
constexpr uint32_t kMcuGpdmaFlagHt = 1u << 9;     // half of a block transferred
constexpr uint32_t kMcuGpdmaFlagDte = 1u << 10;   // data transfer error (a bad address)
constexpr uint32_t kMcuGpdmaFlagUle = 1u << 11;   // linked-list item load error
constexpr uint32_t kMcuGpdmaFlagUse = 1u << 12;   // user setting error (the channel did not start)
constexpr uint32_t kMcuGpdmaFlagSusp = 1u << 13;  // suspended
constexpr uint32_t kMcuGpdmaFlagTo = 1u << 14;    // trigger overrun (not used by this firmware)
constexpr uint32_t kMcuGpdmaEventMask = kMcuGpdmaFlagTc | kMcuGpdmaFlagHt | kMcuGpdmaFlagDte |
                                        kMcuGpdmaFlagUle | kMcuGpdmaFlagUse | kMcuGpdmaFlagSusp |
                                        kMcuGpdmaFlagTo;
uint32_t mcu_gpdma_get_flags(uint32_t channel);
void mcu_gpdma_clear_flags(uint32_t channel, uint32_t flags);
// CCR's interrupt enables (TCIE, HTIE, DTEIE, ULEIE, USEIE, SUSPIE, TOIE) as flag bits.
void mcu_gpdma_set_interrupts(uint32_t channel, uint32_t flags);

// CCR.PRIO: the arbitration priority.
typedef enum : uint8_t {
    McuGpdmaPriorityLowLowWeight = 0,
    McuGpdmaPriorityLowMidWeight = 1,
    McuGpdmaPriorityLowHighWeight = 2,
    McuGpdmaPriorityHigh = 3,
} McuGpdmaPriority;
void mcu_gpdma_set_priority(uint32_t channel, McuGpdmaPriority priority);
// CCR.LAP: the bus port (0 or 1) the channel reads its linked-list items through.
void mcu_gpdma_set_link_port(uint32_t channel, uint32_t port);

// CTR1: each side's data width in bytes (1, 2 or 4), whether its address increments after each
// beat, and the bus port (0 or 1) it is reached through.
typedef struct {
    uint8_t source_width;
    bool source_increment;
    uint8_t source_port;
    uint8_t destination_width;
    bool destination_increment;
    uint8_t destination_port;
} McuGpdmaTransfer;
void mcu_gpdma_set_transfer(uint32_t channel, const McuGpdmaTransfer* transfer);

// CTR2: which request line paces the channel (REQSEL) and which side it belongs to (DREQ), or
// software requests (SWREQ: memory to memory, as fast as the bus goes).
typedef enum : uint8_t {
    McuGpdmaRequestSourcePeripheral = 0,       // the source is the peripheral (receive)
    McuGpdmaRequestDestinationPeripheral = 1,  // the destination is the peripheral (transmit)
    McuGpdmaRequestSoftware = 2,               // memory to memory; the request line is ignored
} McuGpdmaRequestMode;
void mcu_gpdma_set_request(uint32_t channel, uint32_t request, McuGpdmaRequestMode mode);

// CBR1.BNDT: the bytes of the block (a multiple of the wider data width; at most 65,535: the
// register keeps 16 bits); reading it back gives the bytes still to move in the current block.
void mcu_gpdma_set_block_length(uint32_t channel, uint32_t bytes);
uint32_t mcu_gpdma_get_block_length(uint32_t channel);
// CSAR, CDAR.
void mcu_gpdma_set_source(uint32_t channel, const volatile void* address);
void mcu_gpdma_set_destination(uint32_t channel, volatile void* address);

// A linked-list item: in memory, read by the channel when it loads the item. On the device it is
// the controller's item (CBR1, CSAR, CDAR and CLLR words, the last with the update bits of the
// other three); every item of one list lies in one 64 KiB region (the list's base register). It
// is filled only through mcu_gpdma_node_set and must stay in place while a channel may load it.
typedef struct {
    uintptr_t words[4];
} McuGpdmaNode;
// The item's block length, source and destination, and the item loaded after it (null: the
// transfer ends with this item's block; the item itself: the block repeats for ever).
void mcu_gpdma_node_set(McuGpdmaNode* node, uint32_t bytes, const volatile void* source,
                        volatile void* destination, const McuGpdmaNode* next);
// CLBAR and CLLR: the item loaded when the channel's current block ends (null: none). Enabled
// with a block length of 0, the channel loads this item first.
void mcu_gpdma_set_linked_list(uint32_t channel, const McuGpdmaNode* next);
