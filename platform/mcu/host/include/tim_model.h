// The model of the timers TIM5 and TIM8 as the board's chip models, the simulator and the tests
// see them, at event level: no count is kept and no event is scheduled per period; the times of
// a running timer's events are computed from the board time it started at.
//
// What it models. The registers of the port (mcu/tim.h). A running TIM5 has a period of
// (PSC + 1) × (ARR + 1) counts of its clock (the bus clock of the clock tree, 160 MHz: 19.125 µs
// for PSC 16 and ARR 179). In period p (0 the first after the enable) its compare channel n
// reaches CCRn at board time start + ((p × (ARR + 1) + CCRn) × (PSC + 1)) / clock, setting CCnIF;
// the update at the period's end sets UIF, asks the DMA for one beat when its DMA request is
// enabled (kMcuGpdmaRequestTim5Update, a counted request: gpdma_model.h) and, with the trigger
// output on update, triggers TIM8. Channel 2's output is the row drivers' latch: the board sees
// it once per period at its compare (tim_model_set_latch_output). Flags read by the firmware are
// those whose times have come. The interrupt line (48) follows SR & DIER.
//
// Cheap when idle. The periods that have passed are worked off in one go (a catch-up): the
// latches and DMA beats in their order, the whole turns of the row table's loop skipped
// arithmetically beyond the last two (gpdma_model.h), TIM8's bursts counted. A catch-up runs only
// where something is observable: at the time of an armed TIM5 interrupt, at the update whose
// beat makes the DMA channel raise an enabled interrupt, just before any DMA interrupt line rises
// (its handler may change the table the DMA reads), when the timer is stopped, and at
// tim_model_sync. A display refreshing a static frame costs no events at all.
//
// TIM8 in trigger mode with one pulse and its main output on gives a burst of RCR + 1 periods of
// (PSC + 1) × (ARR + 1) counts at each trigger: bursts are counted (not emitted as edges), and
// one that would outlast TIM5's period is counted as an overrun.
//
// Left out: the counter's value, preload of PSC/ARR/CCR (a change while running takes effect at
// once, the periods counted afresh from then), the other counting modes, input capture, the break
// and dead-time logic, TIM8's own interrupts and DMA requests, the other timers of the chip.
#pragma once

#include <stdint.h>

#include <mcu/tim.h>

#include "sim_model.h"

extern const SimModel tim_model;

constexpr uint32_t kTimModelTim5Line = 48;

// The row drivers' latch: TIM5 channel 2's compare, `count` times from period `first_period` on,
// the last at board time `t_ns`. Model context, in order with the DMA's beats.
typedef void (*TimModelLatchOutput)(uint64_t first_period, uint64_t count, uint64_t t_ns,
                                    void* context);
void tim_model_set_latch_output(TimModelLatchOutput output, void* context);

struct TimModelState {
    bool enabled;
    bool one_pulse;
    uint32_t psc;
    uint32_t arr;
    uint32_t rcr;
    uint32_t ccr[4];
    McuTimOutputMode mode[4];
    bool output[4];
    bool main_output;
    McuTimTriggerOutput trigger_output;
    McuTimSlaveMode slave_mode;
    uint32_t trigger_input;
    uint32_t dier;
    uint32_t sr;
    uint64_t start_ns;  // board time the counter started at
    uint64_t periods;   // TIM5: updates worked off since the start
    uint64_t bursts;    // TIM8: bursts given
    uint64_t burst_overruns;
    uint64_t catch_ups;        // TIM5: catch-ups that worked off periods
    uint64_t cc1_interrupts;   // TIM5: interrupts raised for CC1
    uint64_t last_cc1_period;  // TIM5: the period whose compare raised the last CC1 interrupt
    uint64_t last_cc1_ns;      // its compare's board time
    // TIM5: the last clear of CC1IF while the timer ran (a driver arming the compare clears it
    // first): its board time, the period it fell in and whether it came before that period's
    // compare. The next CC1 interrupt is raised by the first compare after it.
    uint64_t cc1_clear_ns;
    uint64_t cc1_clear_period;
    bool cc1_clear_before_compare;
    // The same of the clear before the last CC1 interrupt, taken when it was raised.
    uint64_t last_cc1_clear_ns;
    uint64_t last_cc1_clear_period;
    bool last_cc1_clear_before_compare;
};
TimModelState tim_model_state(McuTim tim);
// TIM5's period in nanoseconds, rounded down (0 while it cannot run).
uint64_t tim_model_period_ns(McuTim tim);
// The TIM5 period running at board time `t_ns` (0 the first after the start).
uint64_t tim_model_period_at(uint64_t t_ns);
// Works off the periods that have passed now; from the firmware's context (a test's body), as
// soon as the event queue gets to it.
void tim_model_sync(void);
