// Port of the SDMMC1 controller at command level: its power and bus clock (CLKCR), the command
// path (ARG, CMD, RESPCMD, RESP1-4), the data path (DTIMER, DLEN, DCTRL, the FIFO), the internal
// DMA in single-buffer mode (IDMACTRL, IDMABASER), the status flags, their clear register and the
// interrupt mask (STA, ICR, MASK). Completion of a data transfer and its errors are raised on
// interrupt line 78 while a flag the mask lets through is set.
//
// The names are the port's own. The device's back end writes the registers; the host's is a model
// of the controller with a card on its bus.
#pragma once

#include <stdint.h>

// POWER.PWRCTRL: the card's bus powered and clocked (on), or off.
void mcu_sdmmc_power_on(void);
void mcu_sdmmc_power_off(void);

// CLKCR. The card clock is the kernel clock / (2 × divider), or the kernel clock itself with
// divider 0; `bus_width` is 1, 4 or 8.
struct McuSdmmcClock {
    uint32_t divider;      // CLKDIV (10 bits)
    uint8_t bus_width;     // WIDBUS
    bool power_save;       // PWRSAV: the clock stops while the bus is idle
    bool hw_flow_control;  // HWFC_EN
    bool falling_edge;     // NEGEDGE
    bool bus_speed;        // BUSSPEED: above 25 MHz (50 MHz in DDR)
    bool ddr;              // DDR: data on both clock edges
};
void mcu_sdmmc_set_clock(const McuSdmmcClock* clock);
McuSdmmcClock mcu_sdmmc_get_clock(void);

// What the command path waits for after the command: nothing, a 48-bit response (checked by its
// CRC, or without a CRC for R3) or a 136-bit response (R2).
typedef enum : uint8_t {
    McuSdmmcResponseNone = 0,
    McuSdmmcResponseShort = 1,
    McuSdmmcResponseShortNoCrc = 2,
    McuSdmmcResponseLong = 3,
} McuSdmmcResponse;

// CMD.CMDTRANS: the command starts the data path programmed before it. CMD.CMDSTOP: the command
// stops a transfer under way (the data path aborts and DABORT is set).
constexpr uint32_t kMcuSdmmcCommandStartsData = 1u << 0;
constexpr uint32_t kMcuSdmmcCommandStopsData = 1u << 1;

// ARG then CMD: sends command `index` with `argument`. The outcome shows in the status flags at
// once: CMDSENT (no response wanted), CMDREND, CCRCFAIL or CTIMEOUT.
void mcu_sdmmc_send_command(uint8_t index, uint32_t argument, McuSdmmcResponse response,
                            uint32_t flags);
// RESPCMD: the command index of the last response. RESP1-4 (`word` 0-3): a short response in word
// 0; a long response's bits 127:96 in word 0 down to bits 31:0 in word 3.
uint8_t mcu_sdmmc_get_response_command(void);
uint32_t mcu_sdmmc_get_response(uint32_t word);

// DTIMER: the data time-out in card clocks. DLEN: bytes to transfer.
void mcu_sdmmc_set_data_timeout(uint32_t card_clocks);
void mcu_sdmmc_set_data_length(uint32_t bytes);
// DCTRL: the data path armed for blocks of `block_size` bytes (a power of two up to 16384),
// towards the host or towards the card; the next command with kMcuSdmmcCommandStartsData starts it.
void mcu_sdmmc_set_data_control(uint32_t block_size, bool to_host);
// DCTRL and DLEN cleared: the data path idle (a transfer under way is abandoned).
void mcu_sdmmc_clear_data_control(void);
// DCTRL.FIFORST: the FIFO emptied.
void mcu_sdmmc_flush_fifo(void);
// FIFO: the next 32-bit word received (little-endian bytes in card order), with the internal DMA
// off. RXFIFOE is set while none is there.
uint32_t mcu_sdmmc_read_fifo(void);

// IDMABASER and IDMACTRL.IDMAEN: the internal DMA moves the data path's bytes to or from
// `buffer`, which must be 4-byte aligned. Stopping clears IDMAEN.
void mcu_sdmmc_start_dma(void* buffer);
void mcu_sdmmc_stop_dma(void);
bool mcu_sdmmc_dma_enabled(void);

// STA flags (ICR clears those it names, MASK lets them through to the interrupt line).
constexpr uint32_t kMcuSdmmcCcrcfail = 1u << 0;  // response received, CRC failed
constexpr uint32_t kMcuSdmmcDcrcfail = 1u << 1;  // data block received or sent, CRC failed
constexpr uint32_t kMcuSdmmcCtimeout = 1u << 2;  // no response
constexpr uint32_t kMcuSdmmcDtimeout = 1u << 3;  // data time-out
constexpr uint32_t kMcuSdmmcTxunderr = 1u << 4;  // transmit FIFO underrun
constexpr uint32_t kMcuSdmmcRxoverr = 1u << 5;   // receive FIFO overrun
constexpr uint32_t kMcuSdmmcCmdrend = 1u << 6;   // response received, CRC passed
constexpr uint32_t kMcuSdmmcCmdsent = 1u << 7;   // command sent, no response wanted
constexpr uint32_t kMcuSdmmcDataend = 1u << 8;   // data counter at zero
constexpr uint32_t kMcuSdmmcDbckend = 1u << 10;  // a data block sent or received, CRC passed
constexpr uint32_t kMcuSdmmcDabort = 1u << 11;   // data transfer aborted by a stop command
constexpr uint32_t kMcuSdmmcDpsmact = 1u << 12;  // data path active (not cleared by ICR)
constexpr uint32_t kMcuSdmmcCpsmact = 1u << 13;  // command path active (not cleared by ICR)
constexpr uint32_t kMcuSdmmcRxfifoe = 1u << 19;  // receive FIFO empty (not cleared by ICR)
constexpr uint32_t kMcuSdmmcIdmate = 1u << 27;   // internal DMA transfer error
// The flags ICR clears.
constexpr uint32_t kMcuSdmmcStaticFlags = 0x0FE00FFFu;
uint32_t mcu_sdmmc_get_status(void);
void mcu_sdmmc_clear_status(uint32_t flags);
void mcu_sdmmc_set_interrupt_mask(uint32_t flags);
uint32_t mcu_sdmmc_get_interrupt_mask(void);

// The controller's interrupt line.
constexpr uint32_t kMcuSdmmc1Line = 78;
