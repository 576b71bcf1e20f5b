/*
 * Drives the SDMMC1 controller for the card protocol above it: pins, clock and power, one command
 * at a time polled to its end, register data drained from the FIFO, and block transfers by the
 * internal DMA. A block transfer runs attach, transfer_setup, the caller's start command,
 * transfer_armed, transfer_wait, then stop_data_path on failure and detach. Its end is decided in
 * on_status, run either by the interrupt handler or by event_wait itself when the completion is
 * polled. That function and the waiter share g_dma: the DMA state, the accumulated error bits and
 * the events, which travel through a kernel event flag when one was allocated, else through an
 * atomic flag word.
 */
#include "vesk_hal_sdmmc_controller.h"

#include <atomic>

#include <mcu/rcc.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/event_flag.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/status.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_clock.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_poll.h"
#include "vesk_hal_resources.h"
#include "vesk_hal_sdmmc.h"

namespace {

constexpr char kTag[] = "VeskHalSDMMC";
constexpr uint32_t kBlockSize = 512;
// With a 160 MHz kernel clock the identification divider is 160,000,000 / (2 × 400,000) = 200,
// giving exactly 400 kHz.
constexpr uint32_t kIdentificationClockHz = 400000;
constexpr uint32_t kDataTimeoutClocks = 5000000;
// Bounds the command poll by a count of status reads, not by time, so it also works before the
// kernel's tick runs.
constexpr uint32_t kMaxPolls = 65535;
constexpr uint32_t kReceiveTimeoutMs = 5000;
constexpr uint32_t kPowerSettleMs = 135;

// Any of these ends the command poll: sent (no response expected), response received, response
// timeout or response CRC failure.
constexpr uint32_t kCommandDone =
    kMcuSdmmcCcrcfail | kMcuSdmmcCtimeout | kMcuSdmmcCmdrend | kMcuSdmmcCmdsent;
constexpr uint32_t kDataErrorFlags =
    kMcuSdmmcDcrcfail | kMcuSdmmcDtimeout | kMcuSdmmcRxoverr | kMcuSdmmcTxunderr;
constexpr uint32_t kDataInterrupts = kDataErrorFlags | kMcuSdmmcDataend;

// A transfer's state is Enabled plus one direction-and-count bit; on_status uses the Multi bits to
// decide whether a stop command is needed, and 0 means no transfer is armed.
typedef enum : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
} SdMmcDmaState;

// Shared by the waiting thread and the interrupt handler.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    // Atomic because on_status may write state, error and event_flags from the interrupt while the
    // thread reads them.
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> error;
    VeskEventFlag* event;
    // Used only when no kernel event flag exists.
    std::atomic<uint32_t> event_flags;
    // The transfer's end is found by the waiting caller reading the status flags, its data
    // interrupts left masked: before the kernel runs, the kernel's start-up keeps interrupts of
    // its priorities masked, so the handler would never run.
    bool polled_completion;
};

struct Controller {
    uint32_t kernel_clock;
    McuSdmmcClock clock;
    // Installed by sdmmc_controller_attach; on_status calls it, so a transfer must not be armed
    // before attach.
    SdmmcStopCommand stop;
};

Controller g_controller;
SdMmcDmaContext g_dma;

void on_status(uint32_t sta);

// --- Events: a kernel event flag, or the flag word polled.

void event_raise(uint32_t bits) {
    // A null event means init ran without the kernel, so events go to the atomic word that
    // event_wait polls.
    if (g_dma.event != nullptr) {
        vesk_event_flag_set(g_dma.event, bits);
    } else {
        g_dma.event_flags.fetch_or(bits);
    }
}

void event_clear(uint32_t bits) {
    if (g_dma.event != nullptr) {
        vesk_event_flag_clear(g_dma.event, bits);
    } else {
        g_dma.event_flags.fetch_and(~bits);
    }
}

// The set bits of `mask` (cleared), or VeskStatusErrorTimeout.
int32_t event_wait(uint32_t mask, uint32_t timeout_ms) {
    if (g_dma.event != nullptr) {
        const uint32_t r = vesk_event_flag_wait(g_dma.event, mask, VeskFlagWaitAny, timeout_ms);
        return (r & VeskFlagError) ? VeskStatusErrorTimeout : static_cast<int32_t>(r & mask);
    }
    VeskHalPoll poll = vesk_hal_poll_start(timeout_ms);
    for (;;) {
        // The data interrupts are masked in this mode, so the waiter runs the handler's logic
        // itself whenever a data flag shows.
        if (g_dma.polled_completion) {
            const uint32_t sta = mcu_sdmmc_get_status();
            if (sta & kDataInterrupts) on_status(sta);
        }
        const uint32_t bits = g_dma.event_flags.load() & mask;
        if (bits != 0) {
            // Clears only the bits being returned; a bit outside `mask` stays set for a later
            // wait.
            g_dma.event_flags.fetch_and(~bits);
            return static_cast<int32_t>(bits);
        }
        if (!vesk_hal_poll_again(&poll)) return VeskStatusErrorTimeout;
    }
}

// One word of the FIFO into `out` at `*got`, as far as `size` bytes go.
void take_fifo_word(uint8_t* out, uint32_t size, uint32_t* got) {
    const uint32_t word = mcu_sdmmc_read_fifo();
    // Bytes leave the word lowest first, and a final partial word is cut at `size`: for size 6 the
    // second word gives only its two low bytes.
    for (uint32_t i = 0; i < 4 && *got < size; ++i)
        out[(*got)++] = static_cast<uint8_t>(word >> 8 * i);
}

// A transfer's end or error as the status flags `sta` show it: in the interrupt handler, or in
// the waiting caller when the completion is polled.
void on_status(uint32_t sta) {
    const uint32_t state = g_dma.state.load();
    // A data end counts only while a DMA transfer is armed; once state is 0, a repeated or late
    // data end does nothing.
    if ((sta & kMcuSdmmcDataend) && (state & SdMmcDmaStateEnabled)) {
        mcu_sdmmc_clear_status(kMcuSdmmcDataend);
        mcu_sdmmc_set_interrupt_mask(0);
        mcu_sdmmc_clear_data_control();
        mcu_sdmmc_stop_dma();
        // A multi-block transfer has the card keep sending or receiving until told to stop, so the
        // stop command goes out here; a single block ends by itself.
        if (state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) {
            const uint32_t error = g_controller.stop(0);
            if (error != VeskHalSdErrorNone) {
                g_dma.error.fetch_or(error);
                event_raise(SdMmcDmaEventError);
            }
        }
        // Flags and state are reset before Complete is raised, so a waiter woken by it finds the
        // controller idle.
        mcu_sdmmc_clear_status(kMcuSdmmcStaticFlags);
        g_dma.state.store(0);
        event_raise(SdMmcDmaEventComplete);
        return;
    }
    if (sta & kDataErrorFlags) {
        uint32_t error = VeskHalSdErrorNone;
        if (sta & kMcuSdmmcDcrcfail) error |= VeskHalSdErrorDataCrcFail;
        if (sta & kMcuSdmmcDtimeout) error |= VeskHalSdErrorDataTimeout;
        if (sta & kMcuSdmmcRxoverr) error |= VeskHalSdErrorRxOverrun;
        if (sta & kMcuSdmmcTxunderr) error |= VeskHalSdErrorTxUnderrun;
        mcu_sdmmc_clear_status(kDataErrorFlags);
        // The FIFO is flushed and the stop sent with the data-stopping flag so the card leaves its
        // data state; the Dabort flag left afterwards is cleared.
        mcu_sdmmc_flush_fifo();
        error |= g_controller.stop(kMcuSdmmcCommandStopsData);
        mcu_sdmmc_clear_status(kMcuSdmmcDabort);
        g_dma.error.fetch_or(error);
        // Outside an armed transfer the error bits are only accumulated, with no teardown and no
        // event.
        if ((state & SdMmcDmaStateEnabled) && g_dma.error.load() != 0) {
            mcu_sdmmc_set_interrupt_mask(0);
            mcu_sdmmc_clear_data_control();
            mcu_sdmmc_stop_dma();
            g_dma.state.store(0);
            event_raise(SdMmcDmaEventError);
        }
    }
}

void isr(void*) {
    on_status(mcu_sdmmc_get_status());
}

// The bus's six pins: data 0-3, clock and command.
constexpr const GpioPin* kPins[] = {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2,
                                    &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};

}  // namespace

void sdmmc_controller_init(bool have_rtos) {
    // A repeated init frees the previous flag before allocating again.
    if (g_dma.event != nullptr) vesk_event_flag_free(g_dma.event);
    g_dma.event = have_rtos ? vesk_event_flag_alloc() : nullptr;
    g_dma.event_flags.store(0);
}

void sdmmc_controller_bring_up(void) {
    for (const GpioPin* pin : kPins)
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                              GpioAltFn12);
    {
        // The clock-select register is read, changed and written back; the critical section keeps
        // an interrupt from changing it in between.
        VeskCriticalSection critical;
        mcu_rcc_write(McuRccRegisterCcipr2,
                      mcu_rcc_read(McuRccRegisterCcipr2) | kRccCcipr2Sdmmcsel);
    }
    vesk_hal_bus_enable(VeskHalBusSDMMC1);
    vesk_delay_ms(kPowerSettleMs);
    g_controller.kernel_clock = vesk_hal_clock_get_freq(VeskHalClockHwSdMmc12);
}

uint32_t sdmmc_controller_kernel_clock(void) {
    return g_controller.kernel_clock;
}

void sdmmc_controller_set_clock(uint32_t divider, uint8_t width, bool power_save, bool bus_speed,
                                bool ddr) {
    // Kept in g_controller so sdmmc_controller_clock and the card-clock calculation reuse the same
    // settings.
    g_controller.clock = {divider, width, power_save, true, false, bus_speed, ddr};
    mcu_sdmmc_set_clock(&g_controller.clock);
}

McuSdmmcClock sdmmc_controller_clock(void) {
    return g_controller.clock;
}

uint32_t sdmmc_controller_card_clock_hz(void) {
    const McuSdmmcClock& c = g_controller.clock;
    // Example: divider 2 with a 160 MHz kernel clock gives 160,000,000 / 4 = 40 MHz; divider 0
    // bypasses the division.
    return c.divider == 0 ? g_controller.kernel_clock : g_controller.kernel_clock / (2 * c.divider);
}

void sdmmc_controller_power_on_for_identification(void) {
    sdmmc_controller_set_clock(g_controller.kernel_clock / (2 * kIdentificationClockHz), 1, false,
                               false, false);
    mcu_sdmmc_power_on();
    // 74 clock periods in microseconds: at 400 kHz, 74,000,000 / 400,000 = 185 µs.
    vesk_hal_cortex_delay_us(74000000u / sdmmc_controller_card_clock_hz());
}

void sdmmc_controller_power_off(void) {
    mcu_sdmmc_power_off();
}

uint32_t sdmmc_controller_command(uint8_t index, uint32_t argument, McuSdmmcResponse response,
                                  uint32_t flags) {
    // Stale done flags from the previous command are cleared first so the poll cannot end at once
    // on them.
    mcu_sdmmc_clear_status(kCommandDone);
    mcu_sdmmc_send_command(index, argument, response, flags);
    uint32_t sta = 0;
    for (uint32_t polls = 0; polls < kMaxPolls; ++polls) {
        sta = mcu_sdmmc_get_status();
        if (sta & kCommandDone) break;
    }
    mcu_sdmmc_clear_status(kCommandDone);
    if (sta & kMcuSdmmcCtimeout) return VeskHalSdErrorTimeout;
    if (sta & kMcuSdmmcCcrcfail) return VeskHalSdErrorComCrcFailed;
    // Polls exhausted with no done flag are also reported as a timeout.
    if (!(sta & kCommandDone)) return VeskHalSdErrorTimeout;
    return VeskHalSdErrorNone;
}

uint32_t sdmmc_controller_response(uint32_t word) {
    return mcu_sdmmc_get_response(word);
}

uint8_t sdmmc_controller_response_command(void) {
    return mcu_sdmmc_get_response_command();
}

void sdmmc_controller_receive_setup(uint32_t size) {
    mcu_sdmmc_clear_data_control();
    mcu_sdmmc_set_data_timeout(kDataTimeoutClocks);
    mcu_sdmmc_set_data_length(size);
    // One block of exactly `size` bytes toward the host, matching the data length.
    mcu_sdmmc_set_data_control(size, true);
}

uint32_t sdmmc_controller_receive(uint8_t* out, uint32_t size) {
    uint32_t error = VeskHalSdErrorNone;
    VeskHalPoll poll = vesk_hal_poll_start(kReceiveTimeoutMs);
    uint32_t got = 0;
    for (;;) {
        const uint32_t sta = mcu_sdmmc_get_status();
        if (sta & (kDataErrorFlags | kMcuSdmmcDataend)) {
            if (sta & kMcuSdmmcDtimeout) {
                vesk_log_error(kTag, "SDTIMEOUT");
                error = VeskHalSdErrorDataTimeout;
            } else if (sta & kMcuSdmmcDcrcfail) {
                vesk_log_error(kTag, "SDCRCFAIL");
                error = VeskHalSdErrorDataCrcFail;
            } else if (sta & kMcuSdmmcRxoverr) {
                vesk_log_error(kTag, "SDRXOVERR");
                error = VeskHalSdErrorRxOverrun;
            }
            break;
        }
        // A non-empty FIFO is drained without a poll tick, so the timeout only runs while there is
        // nothing to read.
        if (!(sta & kMcuSdmmcRxfifoe)) {
            take_fifo_word(out, size, &got);
            continue;
        }
        if (!vesk_hal_poll_again(&poll)) {
            vesk_log_error(kTag, "SDMMC_ReadFIFO failed with timeout");
            error = VeskHalSdErrorTimeout;
            break;
        }
    }
    // Words the FIFO still holds after the end.
    while (error == VeskHalSdErrorNone && !(mcu_sdmmc_get_status() & kMcuSdmmcRxfifoe))
        take_fifo_word(out, size, &got);
    // Runs after success and failure alike, leaving the data path idle and the FIFO empty for the
    // next command.
    mcu_sdmmc_clear_data_control();
    mcu_sdmmc_flush_fifo();
    mcu_sdmmc_clear_status(kMcuSdmmcStaticFlags);
    return error;
}

void sdmmc_controller_clear_data_path(void) {
    mcu_sdmmc_clear_data_control();
}

void sdmmc_controller_attach(SdmmcStopCommand stop) {
    g_controller.stop = stop;
    mcu_sdmmc_set_interrupt_mask(0);
    mcu_sdmmc_clear_status(kMcuSdmmcStaticFlags);
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, isr, nullptr);
}

void sdmmc_controller_detach(void) {
    mcu_sdmmc_set_interrupt_mask(0);
    mcu_sdmmc_clear_status(kMcuSdmmcStaticFlags);
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nullptr, nullptr);
}

void sdmmc_controller_transfer_setup(uint8_t* buffer, uint32_t bytes, bool write, bool multi) {
    // Events and error bits left from an earlier transfer are cleared before the DMA starts, so a
    // wait cannot report them for this one.
    event_clear(SdMmcDmaEventComplete | SdMmcDmaEventError);
    g_dma.error.store(0);
    mcu_sdmmc_clear_data_control();
    mcu_sdmmc_set_data_timeout(kDataTimeoutClocks);
    mcu_sdmmc_set_data_length(bytes);
    // The block size is always 512 here; `bytes` sets the total, so a multi-block run is bytes /
    // 512 blocks.
    mcu_sdmmc_set_data_control(kBlockSize, !write);
    if (write) {
        g_dma.tx_buffer = buffer;
        g_dma.tx_size = bytes;
        g_dma.state.store(SdMmcDmaStateEnabled |
                          (multi ? SdMmcDmaStateTxMulti : SdMmcDmaStateTxSingle));
    } else {
        g_dma.rx_buffer = buffer;
        g_dma.rx_size = bytes;
        g_dma.state.store(SdMmcDmaStateEnabled |
                          (multi ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle));
    }
    if (reinterpret_cast<uintptr_t>(buffer) & 3u)
        vesk_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    mcu_sdmmc_start_dma(buffer);
}

void sdmmc_controller_transfer_armed(void) {
    // The event flag needs the kernel, so only the flag word is polled.
    g_dma.polled_completion = g_dma.event == nullptr && !vesk_kernel_is_running();
    // With no event flag but a running kernel, the interrupt is still used and the handler raises
    // bits in the flag word.
    if (!g_dma.polled_completion) mcu_sdmmc_set_interrupt_mask(kDataInterrupts);
}

int32_t sdmmc_controller_transfer_wait(uint32_t timeout_ms) {
    return event_wait(SdMmcDmaEventComplete | SdMmcDmaEventError, timeout_ms);
}

uint32_t sdmmc_controller_transfer_error(void) {
    return g_dma.error.load();
}

void sdmmc_controller_stop_data_path(bool card_started) {
    // Interrupts are masked first so the handler cannot run on_status on a half-torn-down
    // transfer; the stop command's error bits are not kept.
    mcu_sdmmc_set_interrupt_mask(0);
    mcu_sdmmc_clear_data_control();
    mcu_sdmmc_stop_dma();
    g_dma.state.store(0);
    // Only once the card has started does it need the stop command; before that, stopping the
    // controller side is enough.
    if (card_started) g_controller.stop(kMcuSdmmcCommandStopsData);
    mcu_sdmmc_clear_status(kMcuSdmmcStaticFlags);
}
