// What comes with the BQ25798 model's time: the catch-up at each transaction and control, the
// watchdog and its board event, the INT pulse, the power switch's action.
#include "bq25798_chip.h"

#include "sim_exit_codes.h"
#include "sim_power.h"
#include "sim_trace.h"

namespace bq25798 {

namespace {

uint64_t watchdog_period_ns(const Chip& c) {
    static constexpr uint64_t kPeriodsMs[] = {0, 500, 1000, 2000, 20000, 40000, 80000, 160000};
    return kPeriodsMs[c.regs[kRegControl1] & kWatchdogMask] * kMs;
}

void int_release(void*) {
    Chip& c = chip();
    {
        std::lock_guard lk(c.mutex);
        c.int_low = false;
    }
    gpio_model_drive(c.driver, kIntPin, GpioModelDrivePullUp);
}

}  // namespace

// Time up to `now`: the charge, the watchdog, the ADC's one-shot cycle.
void catch_up(Chip& c, uint64_t now) {
    for (;;) {
        const uint64_t period = watchdog_period_ns(c);
        const uint64_t deadline = period ? c.wd_start_ns + period : UINT64_MAX;
        if (deadline > now) break;
        integrate(c, deadline);
        load_defaults(c, deadline);
        c.wd_expired = true;
        SimTrace("bq25798", "watchdog-expired").emit();
    }
    integrate(c, now);
    const uint8_t adc = c.regs[kRegAdcControl];
    if ((adc & kAdcEn) && (adc & kAdcOneShot) && now >= c.adc_start_ns + adc_cycle_ns(c)) {
        c.regs[kRegAdcControl] = adc & ~kAdcEn;
        c.adc_done = true;
    }
}

// Brought up to date now; true when INT is to pulse.
bool update(Chip& c) {
    catch_up(c, chip_now(c));
    return refresh(c);
}

// INT low for 256 us (model context; no lock held).
void int_pulse(void*) {
    Chip& c = chip();
    {
        std::lock_guard lk(c.mutex);
        if (c.int_low) return;
        c.int_low = true;
        ++c.int_pulses;
    }
    SimTrace("bq25798", "int").emit();
    gpio_model_drive(c.driver, kIntPin, GpioModelDriveLow);
    sim_events_schedule(kIntPulseNs, int_release, nullptr);
}

void watchdog_due(void*);

void restart_watchdog(Chip& c, uint64_t now) {
    c.wd_start_ns = now;
    if (c.wd_event) sim_events_cancel(c.wd_event);
    c.wd_event = 0;
    const uint64_t period = watchdog_period_ns(c);
    if (period == 0 || !c.connected) return;
    const uint64_t due = now + period;
    const uint64_t current = chip_now(c);
    c.wd_event = sim_events_schedule(due > current ? due - current : 0, watchdog_due, nullptr);
}

void watchdog_due(void*) {
    Chip& c = chip();
    bool pulse;
    {
        std::lock_guard lk(c.mutex);
        c.wd_event = 0;
        pulse = update(c);
    }
    if (pulse) int_pulse(nullptr);
}

// The power switch's action, once its time has come (model context).
void power_switch_due(void*) {
    Chip& c = chip();
    uint8_t mode;
    {
        std::lock_guard lk(c.mutex);
        mode = c.pending_action;
        if (mode == 0) return;
        if (mode != 3 && c.sc.source != Bq25798ModelSourceNone) return;  // waits for the unplug
        c.pending_action = 0;
        c.regs[kRegControl2] &= static_cast<uint8_t>(~kSdrvMask);
    }
    SimTrace("bq25798", "power-switch").u32("mode", mode).emit();
    if (mode == 3) sim_power_event(SimPowerEventSystemReset, "bq25798");
    if (mode == 1) sim_power_event(SimPowerEventPowerRemoval, "bq25798-shutdown");
    sim_power_end_run(SimExitShipMode, "bq25798-ship-mode");
}

}  // namespace bq25798
