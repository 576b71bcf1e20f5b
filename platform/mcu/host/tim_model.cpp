// Host model of the timers TIM5 and TIM8; tim_model.h says what it models.
//
// Locks: `catch_up` serialises the catch-ups (which reach the DMA model and, through it, the
// board); `mutex` guards the registers and is never held while another model is called.
#include "tim_model.h"

#include <mutex>

#include <vesk_port.h>

#include "gpdma_model.h"
#include "irq_ctrl.h"
#include "rcc_model.h"
#include "sim_events.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

// Beyond this many periods a catch-up skips whole turns of the DMA's loop (gpdma_model.h).
constexpr uint64_t kPeriodsWorkedOneByOne = 72;
constexpr uint32_t kInterruptFlags =
    kMcuTimFlagUpdate | kMcuTimFlagCc1 | kMcuTimFlagCc2 | kMcuTimFlagCc3 | kMcuTimFlagCc4;
constexpr uint64_t kNever = UINT64_MAX;

struct State {
    std::mutex catch_up;
    std::mutex mutex;
    TimModelState tims[McuTimCount] = {};
    // TIM5's counting: the clock it counts, the counts at which it stopped (kNever while it
    // runs), the counts up to which its flags have been computed, the latches given.
    bool counting = false;
    uint64_t clock_hz = 0;
    uint64_t stop_counts = kNever;
    uint64_t flag_counts = 0;
    uint64_t latches = 0;
    uint64_t cc1_flag_period = 0;  // the period whose compare set CC1IF, and its board time
    uint64_t cc1_flag_ns = 0;
    uint64_t change_ns = 0;         // the board time a register change brought the flags up to
    bool interrupt_raised = false;  // SR & DIER was non-zero at the last evaluation
    SimEventId wake = 0;
    uint64_t wake_at = 0;
    bool recompute_pending = false;
    TimModelLatchOutput latch = nullptr;
    void* latch_context = nullptr;
};

State& state() {
    static State s;
    return s;
}

thread_local bool t_in_catch_up = false;

using u128 = unsigned __int128;

uint64_t period_counts(const TimModelState& t) {
    return static_cast<uint64_t>(t.psc + 1) * (static_cast<uint64_t>(t.arr) + 1);
}

// The counts into the period at which channel `n` (0-3) compares; kNever when it never does.
uint64_t compare_offset(const TimModelState& t, uint32_t n) {
    if (t.ccr[n] > t.arr) return kNever;
    return static_cast<uint64_t>(t.psc + 1) * t.ccr[n];
}

// Counts of the timer's clock since the start, at board time `t_ns`.
uint64_t counts_at_locked(const State& s, uint64_t t_ns) {
    const TimModelState& t = s.tims[McuTim5];
    if (!s.counting || t_ns < t.start_ns) return 0;
    const uint64_t c =
        static_cast<uint64_t>(static_cast<u128>(t_ns - t.start_ns) * s.clock_hz / 1'000'000'000u);
    return c < s.stop_counts ? c : s.stop_counts;
}

// Board time of the count `counts` since the start (the first nanosecond that reaches it).
uint64_t time_of_locked(const State& s, uint64_t counts) {
    const u128 scaled = static_cast<u128>(counts) * 1'000'000'000u;
    return s.tims[McuTim5].start_ns + static_cast<uint64_t>((scaled + s.clock_hz - 1) / s.clock_hz);
}

// Events at `offset` counts into each period that have happened by `counts`.
uint64_t events_by(uint64_t counts, uint64_t offset, uint64_t period) {
    if (offset == kNever || counts < offset) return 0;
    return (counts - offset) / period + 1;
}

// TIM5's flags brought up to `counts`.
void advance_flags_locked(State& s, uint64_t counts) {
    TimModelState& t = s.tims[McuTim5];
    const uint64_t period = period_counts(t);
    if (counts <= s.flag_counts) return;
    for (uint32_t n = 0; n < 4; ++n) {
        const uint64_t off = compare_offset(t, n);
        const uint64_t before = events_by(s.flag_counts, off, period);
        if (events_by(counts, off, period) <= before) continue;
        if (n == 0 && !(t.sr & kMcuTimFlagCc1)) {
            // The flag is set by the first compare after it was cleared.
            s.cc1_flag_period = before;
            s.cc1_flag_ns = time_of_locked(s, before * period + off);
        }
        t.sr |= kMcuTimFlagCc1 << n;
    }
    if (events_by(counts, period, period) > events_by(s.flag_counts, period, period))
        t.sr |= kMcuTimFlagUpdate;
    s.flag_counts = counts;
}

void catch_up_event(void*);

// A catch-up as soon as the event queue gets to it: from the firmware's context, or after a
// change that moves the next wake-up.
void schedule_recompute_locked(State& s) {
    if (s.recompute_pending) return;
    s.recompute_pending = true;
    sim_events_schedule(0, catch_up_event, nullptr);
}

void set_wake_locked(State& s, uint64_t at) {
    if (s.wake != 0 && s.wake_at == at) return;
    if (s.wake != 0) sim_events_cancel(s.wake);
    s.wake = 0;
    if (at == kNever) return;
    s.wake_at = at;
    s.wake = sim_events_schedule_at(at, catch_up_event, nullptr);
}

bool tim8_triggered_locked(const State& s) {
    const TimModelState& t5 = s.tims[McuTim5];
    const TimModelState& t8 = s.tims[McuTim8];
    return t5.trigger_output == McuTimTriggerOutputUpdate && t8.slave_mode == McuTimSlaveTrigger &&
           t8.trigger_input == kMcuTimTrigger8FromTim5 && t8.one_pulse && t8.main_output;
}

void catch_up() {
    if (t_in_catch_up) return;
    State& s = state();
    std::lock_guard catch_up_lk(s.catch_up);
    t_in_catch_up = true;
    const uint64_t now = sim_time_ns();
    uint64_t served = 0, due = 0, latched = 0, latches_due = 0, period = 0, latch_off = kNever;
    bool dma = false;
    TimModelLatchOutput latch = nullptr;
    void* latch_context = nullptr;
    {
        std::lock_guard lk(s.mutex);
        s.recompute_pending = false;
        TimModelState& t = s.tims[McuTim5];
        if (s.counting) {
            const uint64_t counts = counts_at_locked(s, now);
            advance_flags_locked(s, counts);
            period = period_counts(t);
            served = t.periods;
            due = events_by(counts, period, period);
            latch_off = compare_offset(t, 1);
            latched = s.latches;
            latches_due = events_by(counts, latch_off, period);
            dma = (t.dier & (kMcuTimFlagUpdate << kMcuTimDmaShift)) != 0;
            latch = s.latch;
            latch_context = s.latch_context;
            if (due > served && tim8_triggered_locked(s)) {
                TimModelState& t8 = s.tims[McuTim8];
                t8.bursts += due - served;
                const uint64_t burst = period_counts(t8) * (static_cast<uint64_t>(t8.rcr) + 1);
                if (burst > period) t8.burst_overruns += due - served;
            }
        }
    }
    // The periods that have passed, in order: period p's latch, then its update's beat.
    auto latch_until = [&](uint64_t end) {
        if (end <= latched) return;
        if (latch != nullptr) {
            uint64_t t_ns = 0;
            {
                std::lock_guard lk(s.mutex);
                t_ns = time_of_locked(s, (end - 1) * period + latch_off);
            }
            latch(latched, end - latched, t_ns, latch_context);
        }
        latched = end;
    };
    if (due > served && due - served > kPeriodsWorkedOneByOne) {
        const uint64_t skip = due - served - kPeriodsWorkedOneByOne / 2;
        if (latch_off != kNever) latch_until(served + skip);
        if (dma) gpdma_model_serve_requests(kMcuGpdmaRequestTim5Update, skip);
        served += skip;
    }
    for (; served < due; ++served) {
        if (latch_off != kNever) latch_until(served + 1);
        if (dma) gpdma_model_serve_requests(kMcuGpdmaRequestTim5Update, 1);
    }
    if (latch_off != kNever) latch_until(latches_due);
    const uint64_t to_interrupt =
        dma ? gpdma_model_requests_to_interrupt(kMcuGpdmaRequestTim5Update) : kNever;
    bool raise = false;
    {
        std::lock_guard lk(s.mutex);
        TimModelState& t = s.tims[McuTim5];
        if (s.counting) {
            if (due > t.periods) t.catch_ups++;
            t.periods = due;
            s.latches = latched;
        }
        const bool pending = (t.sr & t.dier & kInterruptFlags) != 0;
        raise = pending && !s.interrupt_raised;
        s.interrupt_raised = pending;
        if (raise && (t.sr & t.dier & kMcuTimFlagCc1)) {
            t.cc1_interrupts++;
            t.last_cc1_period = s.cc1_flag_period;
            t.last_cc1_ns = s.cc1_flag_ns;
            t.last_cc1_clear_ns = t.cc1_clear_ns;
            t.last_cc1_clear_period = t.cc1_clear_period;
            t.last_cc1_clear_before_compare = t.cc1_clear_before_compare;
        }
        // The next time something is observable.
        uint64_t wake = kNever;
        if (s.counting && s.stop_counts == kNever && s.clock_hz != 0) {
            const uint64_t p = period_counts(t);
            const uint64_t counts = s.flag_counts;
            for (uint32_t n = 0; n < 4; ++n) {
                const uint32_t flag = kMcuTimFlagCc1 << n;
                const uint64_t off = compare_offset(t, n);
                if (!(t.dier & flag) || (t.sr & flag) || off == kNever) continue;
                const uint64_t at = time_of_locked(s, events_by(counts, off, p) * p + off);
                if (at < wake) wake = at;
            }
            if ((t.dier & kMcuTimFlagUpdate) && !(t.sr & kMcuTimFlagUpdate)) {
                const uint64_t at = time_of_locked(s, (events_by(counts, p, p) + 1) * p);
                if (at < wake) wake = at;
            }
            if (to_interrupt != kNever && to_interrupt > 0) {
                const uint64_t at = time_of_locked(s, (t.periods + to_interrupt) * p);
                if (at < wake) wake = at;
            }
        }
        if (s.counting && s.stop_counts != kNever) s.counting = false;  // the tail is worked off
        set_wake_locked(s, wake);
    }
    t_in_catch_up = false;
    if (raise) {
        SimTrace("tim", "interrupt").u32("line", kTimModelTim5Line).emit();
        irq_ctrl_raise(kTimModelTim5Line);
    }
}

void catch_up_event(void*) {
    catch_up();
}

void before_dma_interrupt(void*) {
    catch_up();
}

void row_request_changed(void*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.counting) schedule_recompute_locked(s);
}

template <typename F>
void change(McuTim tim, F&& f) {
    if (tim >= McuTimCount) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    TimModelState& t = s.tims[tim];
    s.change_ns = sim_time_ns();
    if (s.counting) advance_flags_locked(s, counts_at_locked(s, s.change_ns));
    const bool was_enabled = s.tims[McuTim5].enabled;
    f(t);
    if (tim != McuTim5) return;
    if (t.enabled && !was_enabled) {
        if (s.counting) return;  // the tail of the last run is still being worked off
        s.clock_hz = rcc_model_hclk_hz();
        if (s.clock_hz == 0) return;
        t.start_ns = sim_time_ns();
        t.periods = 0;
        s.latches = 0;
        s.flag_counts = 0;
        s.stop_counts = kNever;
        s.counting = true;
    } else if (!t.enabled && was_enabled && s.counting) {
        s.stop_counts = counts_at_locked(s, sim_time_ns());
    }
    if (s.counting) schedule_recompute_locked(s);
}

bool attach(std::string*);

void tim_power_on() {
    attach(nullptr);  // also where the models are powered on without being attached (tests)
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.wake != 0) sim_events_cancel(s.wake);
    s.wake = 0;
    s.counting = false;
    s.stop_counts = kNever;
    s.flag_counts = 0;
    s.latches = 0;
    s.interrupt_raised = false;
    for (TimModelState& t : s.tims) t = TimModelState{};
}

bool attach(std::string*) {
    gpdma_model_watch_request(kMcuGpdmaRequestTim5Update, row_request_changed, nullptr);
    gpdma_model_set_before_interrupt(before_dma_interrupt, nullptr);
    return true;
}

}  // namespace

SIM_MODEL(tim_model) = {
    .name = "tim",
    .after = {"gpdma", "rcc"},
    .attach = attach,
    .power_on = tim_power_on,
};

void tim_model_set_latch_output(TimModelLatchOutput output, void* context) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.latch = output;
    s.latch_context = context;
}

TimModelState tim_model_state(McuTim tim) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (tim >= McuTimCount) return TimModelState{};
    if (tim == McuTim5 && s.counting) advance_flags_locked(s, counts_at_locked(s, sim_time_ns()));
    return s.tims[tim];
}

uint64_t tim_model_period_ns(McuTim tim) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint32_t hz = rcc_model_hclk_hz();
    if (tim >= McuTimCount || hz == 0) return 0;
    return period_counts(s.tims[tim]) * 1'000'000'000ull / hz;
}

uint64_t tim_model_period_at(uint64_t t_ns) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const TimModelState& t = s.tims[McuTim5];
    if (s.clock_hz == 0 || t_ns < t.start_ns) return 0;
    const uint64_t counts =
        static_cast<uint64_t>(static_cast<u128>(t_ns - t.start_ns) * s.clock_hz / 1'000'000'000u);
    return counts / period_counts(t);
}

void tim_model_sync(void) {
    if (!vesk_port_in_firmware_context()) {
        catch_up();
        return;
    }
    State& s = state();
    std::lock_guard lk(s.mutex);
    schedule_recompute_locked(s);
}

void mcu_tim_set_enabled(McuTim tim, bool enabled) {
    change(tim, [enabled](TimModelState& t) { t.enabled = enabled; });
}

bool mcu_tim_is_enabled(McuTim tim) {
    return tim_model_state(tim).enabled;
}

void mcu_tim_set_one_pulse(McuTim tim, bool one_pulse) {
    change(tim, [one_pulse](TimModelState& t) { t.one_pulse = one_pulse; });
}

void mcu_tim_set_prescaler(McuTim tim, uint32_t psc) {
    change(tim, [psc](TimModelState& t) { t.psc = psc & 0xFFFF; });
}

void mcu_tim_set_period(McuTim tim, uint32_t arr) {
    change(tim, [tim, arr](TimModelState& t) { t.arr = tim == McuTim8 ? arr & 0xFFFF : arr; });
}

void mcu_tim_set_repetition(McuTim tim, uint32_t rcr) {
    change(tim, [tim, rcr](TimModelState& t) {
        if (tim == McuTim8) t.rcr = rcr & 0xFFFF;
    });
}

void mcu_tim_generate_update(McuTim tim) {
    if (tim >= McuTimCount) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    // The counter back to 0: a running TIM5 counts its periods afresh from now.
    if (tim == McuTim5 && s.counting && s.stop_counts == kNever) {
        s.tims[McuTim5].start_ns = sim_time_ns();
        s.tims[McuTim5].periods = 0;
        s.latches = 0;
        s.flag_counts = 0;
        schedule_recompute_locked(s);
    }
}

void mcu_tim_set_compare(McuTim tim, uint32_t channel, uint32_t value) {
    if (channel < 1 || channel > 4) return;
    change(tim, [channel, value](TimModelState& t) { t.ccr[channel - 1] = value; });
}

void mcu_tim_set_output(McuTim tim, uint32_t channel, McuTimOutputMode mode, bool enabled) {
    if (channel < 1 || channel > 4) return;
    change(tim, [channel, mode, enabled](TimModelState& t) {
        t.mode[channel - 1] = mode;
        t.output[channel - 1] = enabled;
    });
}

void mcu_tim_set_main_output(McuTim tim, bool enabled) {
    change(tim, [tim, enabled](TimModelState& t) {
        if (tim == McuTim8) t.main_output = enabled;
    });
}

void mcu_tim_set_trigger_output(McuTim tim, McuTimTriggerOutput output) {
    change(tim, [output](TimModelState& t) { t.trigger_output = output; });
}

void mcu_tim_set_slave(McuTim tim, McuTimSlaveMode mode, uint32_t trigger_input) {
    change(tim, [mode, trigger_input](TimModelState& t) {
        t.slave_mode = mode;
        t.trigger_input = trigger_input;
    });
}

void mcu_tim_set_dier(McuTim tim, uint32_t dier) {
    change(tim, [dier](TimModelState& t) { t.dier = dier; });
}

uint32_t mcu_tim_get_dier(McuTim tim) {
    return tim_model_state(tim).dier;
}

uint32_t mcu_tim_get_flags(McuTim tim) {
    return tim_model_state(tim).sr;
}

void mcu_tim_clear_flags(McuTim tim, uint32_t flags) {
    change(tim, [tim, flags](TimModelState& t) {
        t.sr &= ~flags;
        // Where in the scan CC1 was cleared while its interrupt was off (the driver arming the
        // compare), for the board's check of where frames begin; under the lock change() holds,
        // the flags brought up to now.
        State& s = state();
        const uint64_t period = period_counts(t);
        if (tim != McuTim5 || !(flags & kMcuTimFlagCc1) || (t.dier & kMcuTimFlagCc1) ||
            !s.counting || period == 0) {
            return;
        }
        const uint64_t counts = counts_at_locked(s, s.change_ns);
        t.cc1_clear_ns = s.change_ns;
        t.cc1_clear_period = counts / period;
        t.cc1_clear_before_compare = counts % period < compare_offset(t, 0);
    });
}
