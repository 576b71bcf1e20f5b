// The controller half of the SD/eMMC driver: SDMMC1 as the card protocol above it
// (vesk_hal_sdmmc.cpp) uses it. Its bring-up, bus clock and width, power; one command at a time
// and its response; register data read from the FIFO; block transfers by the internal DMA and
// their completion by interrupt, awaited on a kernel event flag or a polled flag word (before the
// kernel runs, when no interrupt is served, the waiting caller reads the completion from the
// controller's status flags itself). It knows
// no card: which command to send, what a response means and when to stop a transfer are the
// protocol half's, which hands it the stop command to send from the interrupt.
//
// Errors are VeskHalSdError bits: at this level a missing response (VeskHalSdErrorTimeout), a
// corrupted one (VeskHalSdErrorComCrcFailed), and the data path's errors.
#pragma once

#include <stdint.h>

#include <mcu/sdmmc.h>

// Completion events of a block transfer.
constexpr uint32_t SdMmcDmaEventComplete = 1;
constexpr uint32_t SdMmcDmaEventError = 2;

// The protocol's stop command (CMD12) with the controller's command flags; its error bits.
typedef uint32_t (*SdmmcStopCommand)(uint32_t flags);

// When `have_rtos`, transfer completion is awaited on a kernel event flag; otherwise it is polled
// from a flag word.
void sdmmc_controller_init(bool have_rtos);

// The six pins (alternate function 12), PLL1 P as the kernel clock, the controller's clock on,
// then the card's power settling (135 ms: there is no power switch; a kernel delay when the
// caller may block, else spun).
void sdmmc_controller_bring_up(void);
// The controller's kernel clock, as the clock module gives it (160 MHz).
uint32_t sdmmc_controller_kernel_clock(void);

// The bus clock: `divider` (0: the kernel clock itself, else kernel clock / (2 × divider)), bus
// width, power saving, the bus-speed and DDR bits; flow control on.
void sdmmc_controller_set_clock(uint32_t divider, uint8_t width, bool power_save, bool bus_speed,
                                bool ddr);
McuSdmmcClock sdmmc_controller_clock(void);
uint32_t sdmmc_controller_card_clock_hz(void);
// For identification: 400 kHz, 1-bit, no power saving; power on, then 74 card clocks.
void sdmmc_controller_power_on_for_identification(void);
void sdmmc_controller_power_off(void);

// Sends a command and polls for its outcome (at most 65,535 status reads).
uint32_t sdmmc_controller_command(uint8_t index, uint32_t argument, McuSdmmcResponse response,
                                  uint32_t flags = 0);
// The last response: its words (0 for a short one) and the command index it names.
uint32_t sdmmc_controller_response(uint32_t word);
uint8_t sdmmc_controller_response_command(void);

// Register data: the data path set up for `size` bytes to the host, before the command that sends
// them; then the bytes taken from the FIFO within 5 s (errors logged: "SDTIMEOUT", "SDCRCFAIL",
// "SDRXOVERR", "SDMMC_ReadFIFO failed with timeout"), the data path cleared in the end.
void sdmmc_controller_receive_setup(uint32_t size);
uint32_t sdmmc_controller_receive(uint8_t* out, uint32_t size);
// The data path cleared (also after a command that failed to start the data).
void sdmmc_controller_clear_data_path(void);

// The interrupt handler in its slot, data interrupts masked and flags cleared, for the length of
// one block-transfer call; `stop` is what the handler sends to end a multi-block transfer or one
// that failed. Detaching masks and clears them again and empties the slot.
void sdmmc_controller_attach(SdmmcStopCommand stop);
void sdmmc_controller_detach(void);

// One DMA run of `bytes` (whole 512-byte blocks) at `buffer`, which must be 4-byte aligned (else
// a crash): events and the error word cleared, the data path programmed, the DMA started; then
// the command that starts the card's transfer is the caller's, after which
// sdmmc_controller_transfer_armed enables the data interrupts (none before the kernel runs).
void sdmmc_controller_transfer_setup(uint8_t* buffer, uint32_t bytes, bool write, bool multi);
void sdmmc_controller_transfer_armed(void);
// The set events of the transfer (cleared), or VeskStatusErrorTimeout after `timeout_ms`.
int32_t sdmmc_controller_transfer_wait(uint32_t timeout_ms);
// The error bits the transfer gathered.
uint32_t sdmmc_controller_transfer_error(void);
// A transfer that did not end: the data path and the DMA stopped and, once the card has started
// the transfer (`card_started`), the stop command sent, so that nothing more reaches the caller's
// buffer once the call has returned.
void sdmmc_controller_stop_data_path(bool card_started);
