// Host model of the core's timers: the data watchpoint unit's cycle counter (CYCCNT) and the
// system tick timer (SysTick), with the debug control block's trace enables.
//
// The cycle counter counts the core clock of the clock tree model on the board's time base, so a
// busy-wait on it takes the time the device's would. It counts from power-on: on the chip it
// counts once the trace block and the counter are enabled, which the firmware's start-up does
// before any delay, so only the enables are recorded (for tests).
//
// SysTick keeps its configuration for tests; the kernel's tick comes from the host kernel's tick
// source (its exception 15 calls the firmware's tick handler), so a stopped SysTick does not stop
// the kernel's ticks.
#include "timer_model.h"

#include <mutex>
#include <string>

#include <mcu/cortex.h>
#include <mcu/systick.h>
#include <vesk_port.h>

#include "sim_control.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kResetClockHz = 4000000;

struct State {
    std::mutex mutex;
    uint64_t base_ns = 0;      // board time of the last change of rate or value
    uint64_t base_cycles = 0;  // count at that time
    uint32_t hz = kResetClockHz;
    TimerModelDebugState debug = {};
    bool systick_running = false;
    bool systick_interrupt = false;
    uint32_t systick_reload = 0;
};

State& state() {
    static State s;
    return s;
}

uint64_t cycles_now(const State& s, uint64_t now_ns) {
    const unsigned __int128 elapsed = now_ns - s.base_ns;
    return s.base_cycles + static_cast<uint64_t>(elapsed * s.hz / 1000000000u);
}

void timer_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.base_ns = sim_time_ns();
    s.base_cycles = 0;
    s.debug = {};
    s.systick_running = s.systick_interrupt = false;
    s.systick_reload = 0;
}

}  // namespace

SIM_MODEL(timer_model) = {
    .name = "timer",
    .power_on = timer_power_on,
};

void timer_model_set_core_clock(uint32_t hz) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint64_t now = sim_time_ns();
    s.base_cycles = cycles_now(s, now);
    s.base_ns = now;
    s.hz = hz;
}

void timer_model_set_cycle_count(uint32_t count) {
    mcu_dwt_set_cycle_count(count);
}

TimerModelDebugState timer_model_debug_state(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.debug;
}

void mcu_dcb_enable_trace(bool debug_monitor) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.debug.trace_enabled = true;
    s.debug.debug_monitor = debug_monitor;
}

void mcu_dwt_enable_cycle_counter(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.debug.cycle_counter_enabled = true;
}

uint32_t mcu_dwt_get_cycle_count(void) {
    vesk_port_preemption_point();
    State& s = state();
    std::lock_guard lk(s.mutex);
    return static_cast<uint32_t>(cycles_now(s, sim_time_ns()));
}

void mcu_dwt_set_cycle_count(uint32_t count) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.base_ns = sim_time_ns();
    s.base_cycles = count;
}

void mcu_systick_start(uint32_t reload, bool interrupt) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.systick_running = true;
        s.systick_interrupt = interrupt;
        s.systick_reload = reload & 0xFFFFFFu;
    }
    SimTrace("systick", "start")
        .u32("reload", reload & 0xFFFFFFu)
        .flag("interrupt", interrupt)
        .emit();
}

void mcu_systick_stop(void) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.systick_running = false;
        s.systick_interrupt = false;
    }
    SimTrace("systick", "stop").emit();
}

bool mcu_systick_is_running(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.systick_running;
}

uint32_t mcu_systick_get_reload(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.systick_reload;
}
