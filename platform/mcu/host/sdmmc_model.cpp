// Host model of the SDMMC1 controller at command level.
//
// Modelled:
// - power and the bus clock: the card clock is the 160 MHz kernel clock / (2 × divider) (the
//   kernel clock itself with divider 0), with the bus width and DDR giving the bytes per second;
// - the command path: each command goes to the card on the bus at once and its outcome is in the
//   flags when the send returns (CMDSENT, CMDREND, CCRCFAIL, CTIMEOUT; R3 carries no CRC);
// - the data path: armed by DTIMER, DLEN and DCTRL, started by a command that says so; the bytes
//   move between the card and the internal DMA's buffer (or the receive FIFO with the DMA off)
//   when the bus time of the transfer has passed, and DATAEND (with DBCKEND) is set; a card that
//   sends or takes nothing gives DTIMEOUT once the data time-out's card clocks have passed, and
//   the data path stays active until the firmware clears it or stops it with a stop command
//   (DABORT); a data CRC error gives DCRCFAIL; an unaligned DMA buffer gives IDMATE and moves
//   nothing;
// - DDR set with the divider bypassed, which the controller does not support, is traced;
// - the interrupt line (78): raised while a flag the mask lets through is set (checked when a
//   transfer ends and when the mask changes).
//
// Flags are computed from the board time when read, so a polling loop needs no other thread.
// Left out: the FIFO's depth and its half-full flags, transmission through the FIFO without the
// DMA, the double-buffer DMA, the R1b busy signalling on D0 (cards report busy in their status),
// boot, SDIO and voltage switching.
#include "sdmmc_model.h"

#include <string.h>

#include <array>
#include <mutex>

#include <mcu/sdmmc.h>

#include "irq_ctrl.h"
#include "sim_events.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr uint64_t kKernelClockHz = 160000000;
constexpr uint32_t kFifoBytes = 512;

enum class Phase : uint8_t { Idle, Moving, Stalled, Done };

struct Registers {
    bool powered = false;
    McuSdmmcClock clock = {};
    uint32_t flags = 0;
    uint32_t mask = 0;
    uint8_t response_command = 0;
    uint32_t response[4] = {};
    uint32_t data_timeout = 0;
    uint32_t data_length = 0;
    uint32_t block_size = 0;
    bool armed = false;
    bool to_host = false;
    bool dma = false;
    uint8_t* dma_buffer = nullptr;
    // The transfer under way.
    bool active = false;
    Phase phase = Phase::Idle;
    uint64_t start_ns = 0;
    uint64_t due_ns = 0;
    uint32_t bytes = 0;
    std::array<uint8_t, kFifoBytes> fifo = {};
    uint32_t fifo_size = 0;
    uint32_t fifo_read = 0;
};

struct State {
    std::mutex mutex;
    Registers r;
    const SdmmcModelCard* card = nullptr;
    std::array<SdmmcModelCommand, kSdmmcModelCommandLog> log = {};
    uint32_t log_count = 0;
};

State& state() {
    static State s;
    return s;
}

uint64_t card_clock_hz(const Registers& r) {
    return r.clock.divider == 0 ? kKernelClockHz : kKernelClockHz / (2ull * r.clock.divider);
}

uint64_t bus_ns(const Registers& r, uint64_t bytes) {
    const uint64_t width = r.clock.bus_width == 0 ? 1 : r.clock.bus_width;
    const uint64_t bits_per_second = card_clock_hz(r) * width * (r.clock.ddr ? 2 : 1);
    return bytes * 8 * 1000000000ull / bits_per_second;
}

uint64_t data_timeout_ns(const Registers& r) {
    return static_cast<uint64_t>(r.data_timeout) * 1000000000ull / card_clock_hz(r);
}

void end_transfer(Registers& r) {
    r.active = false;
    r.phase = Phase::Idle;
}

// The bytes of a transfer whose bus time has passed move now.
void move_data(State& s, uint64_t now) {
    Registers& r = s.r;
    SdmmcModelData result = SdmmcModelDataStall;
    if (s.card != nullptr && r.dma && (reinterpret_cast<uintptr_t>(r.dma_buffer) & 3u) != 0) {
        r.flags |= kMcuSdmmcIdmate;
        end_transfer(r);
        SimTrace("sdmmc", "dma-unaligned").emit();
        return;
    }
    if (s.card != nullptr && r.to_host) {
        if (r.dma) {
            result = s.card->read(s.card->context, r.dma_buffer, r.bytes);
        } else if (r.bytes <= kFifoBytes) {
            result = s.card->read(s.card->context, r.fifo.data(), r.bytes);
            r.fifo_size = r.bytes;
            r.fifo_read = 0;
        } else {
            r.flags |= kMcuSdmmcRxoverr;
            end_transfer(r);
            return;
        }
    } else if (s.card != nullptr) {
        if (!r.dma) {
            r.flags |= kMcuSdmmcTxunderr;
            end_transfer(r);
            return;
        }
        result = s.card->write(s.card->context, r.dma_buffer, r.bytes);
    }
    switch (result) {
        case SdmmcModelDataOk:
            r.phase = Phase::Done;
            // Received through the FIFO: the end comes when the firmware has read it out.
            if (r.dma || !r.to_host) {
                r.flags |= kMcuSdmmcDataend | kMcuSdmmcDbckend;
                end_transfer(r);
            }
            SimTrace("sdmmc", "data-end").u32("bytes", r.bytes).flag("to_host", r.to_host).emit();
            break;
        case SdmmcModelDataCrcError:
            r.flags |= kMcuSdmmcDcrcfail;
            r.phase = Phase::Done;
            SimTrace("sdmmc", "data-crc-fail").u32("bytes", r.bytes).emit();
            break;
        case SdmmcModelDataStall:
            r.phase = Phase::Stalled;
            r.due_ns = r.start_ns + data_timeout_ns(r);
            if (r.due_ns < now) r.due_ns = now;
            break;
    }
}

// Completes what the board time says has happened.
void settle(State& s, uint64_t now) {
    Registers& r = s.r;
    if (!r.active || now < r.due_ns) return;
    if (r.phase == Phase::Moving) move_data(s, now);
    if (r.active && r.phase == Phase::Stalled && now >= r.due_ns) {
        // The data path waits on, active, until it is cleared or stopped.
        r.flags |= kMcuSdmmcDtimeout;
        r.phase = Phase::Done;
        SimTrace("sdmmc", "data-timeout").u32("bytes", r.bytes).emit();
    }
}

void line_event(void*);

void schedule_line_check(uint64_t delay_ns) {
    sim_events_schedule(delay_ns, line_event, nullptr);
}

// Board events: at a transfer's due time, and when the mask lets a set flag through.
void line_event(void*) {
    State& s = state();
    bool raise = false;
    {
        std::lock_guard lk(s.mutex);
        const uint64_t now = sim_time_ns();
        settle(s, now);
        raise = (s.r.flags & s.r.mask) != 0;
        if (s.r.active && s.r.phase != Phase::Done && s.r.due_ns > now)
            schedule_line_check(s.r.due_ns - now);
    }
    if (raise) irq_ctrl_raise(kMcuSdmmc1Line);
}

void start_transfer(State& s, uint64_t now) {
    Registers& r = s.r;
    r.active = true;
    r.phase = Phase::Moving;
    r.start_ns = now;
    r.bytes = r.data_length;
    r.due_ns = now + bus_ns(r, r.bytes);
    r.fifo_size = r.fifo_read = 0;
    r.armed = false;
    schedule_line_check(r.due_ns - now);
}

void sdmmc_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r = Registers{};
    s.log_count = 0;
}

}  // namespace

SIM_MODEL(sdmmc_model) = {
    .name = "sdmmc",
    .power_on = sdmmc_power_on,
};

void mcu_sdmmc_power_on(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.powered = true;
    SimTrace("sdmmc", "power").flag("on", true).emit();
}

void mcu_sdmmc_power_off(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.powered = false;
    end_transfer(s.r);
    SimTrace("sdmmc", "power").flag("on", false).emit();
}

void mcu_sdmmc_set_clock(const McuSdmmcClock* clock) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.clock = *clock;
    s.r.clock.divider &= 0x3FFu;
    // DDR needs the divider: the bypassed kernel clock has no defined duty cycle for both edges.
    if (clock->ddr && s.r.clock.divider == 0) SimTrace("sdmmc", "ddr-without-divider").emit();
    SimTrace("sdmmc", "clock")
        .u32("divider", s.r.clock.divider)
        .u32("width", clock->bus_width)
        .flag("ddr", clock->ddr)
        .flag("bus_speed", clock->bus_speed)
        .flag("power_save", clock->power_save)
        .emit();
}

McuSdmmcClock mcu_sdmmc_get_clock(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.clock;
}

void mcu_sdmmc_send_command(uint8_t index, uint32_t argument, McuSdmmcResponse response,
                            uint32_t flags) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Registers& r = s.r;
    const uint64_t now = sim_time_ns();
    settle(s, now);
    s.log[s.log_count % s.log.size()] = {index, argument};
    ++s.log_count;
    SimTrace("sdmmc", "command").u32("index", index).hex("argument", argument).emit();
    if ((flags & kMcuSdmmcCommandStopsData) && r.active) {
        end_transfer(r);
        r.flags |= kMcuSdmmcDabort;
        SimTrace("sdmmc", "data-abort").emit();
    }
    SdmmcModelResponse out = {};
    if (r.powered && s.card != nullptr) s.card->command(s.card->context, index, argument, &out);
    if (response == McuSdmmcResponseNone) {
        r.flags |= kMcuSdmmcCmdsent;
    } else if (!out.present) {
        r.flags |= kMcuSdmmcCtimeout;
    } else {
        r.response_command = response == McuSdmmcResponseShort ? index : 0x3F;
        memcpy(r.response, out.words, sizeof r.response);
        r.flags |= out.crc_error && response != McuSdmmcResponseShortNoCrc ? kMcuSdmmcCcrcfail
                                                                           : kMcuSdmmcCmdrend;
    }
    if ((flags & kMcuSdmmcCommandStartsData) && r.armed) start_transfer(s, now);
}

uint8_t mcu_sdmmc_get_response_command(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.response_command;
}

uint32_t mcu_sdmmc_get_response(uint32_t word) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return word < 4 ? s.r.response[word] : 0;
}

void mcu_sdmmc_set_data_timeout(uint32_t card_clocks) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.data_timeout = card_clocks;
}

void mcu_sdmmc_set_data_length(uint32_t bytes) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.data_length = bytes & 0x01FFFFFFu;
}

void mcu_sdmmc_set_data_control(uint32_t block_size, bool to_host) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.block_size = block_size;
    s.r.to_host = to_host;
    s.r.armed = true;
}

void mcu_sdmmc_clear_data_control(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle(s, sim_time_ns());
    s.r.armed = false;
    s.r.data_length = 0;
    if (s.r.active) SimTrace("sdmmc", "data-path-cleared").emit();
    end_transfer(s.r);
}

void mcu_sdmmc_flush_fifo(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.fifo_size = s.r.fifo_read = 0;
}

uint32_t mcu_sdmmc_read_fifo(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Registers& r = s.r;
    settle(s, sim_time_ns());
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4 && r.fifo_read < r.fifo_size; ++i)
        word |= static_cast<uint32_t>(r.fifo[r.fifo_read++]) << (8 * i);
    if (r.active && r.phase == Phase::Done && r.fifo_read >= r.fifo_size) {
        r.flags |= kMcuSdmmcDataend | kMcuSdmmcDbckend;
        end_transfer(r);
    }
    return word;
}

void mcu_sdmmc_start_dma(void* buffer) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.dma = true;
    s.r.dma_buffer = static_cast<uint8_t*>(buffer);
}

void mcu_sdmmc_stop_dma(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.dma = false;
    s.r.dma_buffer = nullptr;
}

bool mcu_sdmmc_dma_enabled(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.dma;
}

uint32_t mcu_sdmmc_get_status(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle(s, sim_time_ns());
    const Registers& r = s.r;
    uint32_t flags = r.flags;
    if (r.active) flags |= kMcuSdmmcDpsmact;
    if (r.fifo_read >= r.fifo_size) flags |= kMcuSdmmcRxfifoe;
    return flags;
}

void mcu_sdmmc_clear_status(uint32_t flags) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle(s, sim_time_ns());
    s.r.flags &= ~(flags & kMcuSdmmcStaticFlags);
}

void mcu_sdmmc_set_interrupt_mask(uint32_t flags) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle(s, sim_time_ns());
    s.r.mask = flags;
    if (s.r.flags & flags) schedule_line_check(0);
}

uint32_t mcu_sdmmc_get_interrupt_mask(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.mask;
}

void sdmmc_model_set_card(const SdmmcModelCard* card) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.card = card;
}

uint32_t sdmmc_model_command_count(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.log_count;
}

SdmmcModelCommand sdmmc_model_command(uint32_t n) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const bool kept = n < s.log_count && s.log_count - n <= s.log.size();
    return kept ? s.log[n % s.log.size()] : SdmmcModelCommand{};
}

void sdmmc_model_clear_commands(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.log_count = 0;
}

bool sdmmc_model_data_path_running(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.active || s.r.dma;
}

uint32_t sdmmc_model_card_clock_hz(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return static_cast<uint32_t>(card_clock_hz(s.r));
}
