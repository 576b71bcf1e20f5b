// Host model of the nested vectored interrupt controller (see irq_ctrl.h for what it models).
//
// Every pending state lives here: the kernel asks the model (its interrupt controller,
// vesk_port.h) for the most urgent deliverable exception whenever the running firmware may be
// interrupted, so the order is always the controller's, and the model signals the kernel whenever
// something may have become deliverable.
#include "irq_ctrl.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <mcu/nvic.h>
#include <mcu/vectors.h>
#include <vesk_port.h>

#include "mcu_host_vectors.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kNmiException = 2;

struct Line {
    bool enabled;
    bool pending;
    bool active;
    bool level;  // a level-sensitive request is asserted
    uint8_t priority;
    uint64_t waiting_since_ns;  // board time it became pending and enabled
};

struct State {
    std::mutex mutex;
    Line lines[kMcuNvicLineCount] = {};
    bool nmi_pending = false;
    uint64_t longest_wait_ns = 0;  // since power-on, see irq_ctrl_longest_wait_ns
};

bool waiting(const Line& l) {
    return l.pending && l.enabled && !l.active;
}

State& state() {
    static State s;
    return s;
}

bool valid(uint32_t line) {
    return line < kMcuNvicLineCount;
}

// The most urgent deliverable line: pending, enabled, not active; the lowest priority value, then
// the lowest line. -1 for none.
int most_urgent_locked(const State& s) {
    int best = -1;
    for (uint32_t n = 0; n < kMcuNvicLineCount; ++n) {
        const Line& l = s.lines[n];
        if (!l.pending || !l.enabled || l.active) continue;
        if (best < 0 || l.priority < s.lines[best].priority) best = static_cast<int>(n);
    }
    return best;
}

bool deliverable_locked(const State& s) {
    return s.nmi_pending || most_urgent_locked(s) >= 0;
}

// Tells the kernel when something is deliverable; the caller has released the lock (the kernel
// may take the exception at once, which enters the model again).
void signal_if(bool deliverable) {
    if (deliverable) vesk_port_irq_signal();
}

// The kernel's request for the next exception: the NMI before every line, then the most urgent
// line, which becomes active. Under the kernel's lock: no kernel call from here.
uint32_t take() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.nmi_pending) {
        s.nmi_pending = false;
        return kNmiException;
    }
    const int n = most_urgent_locked(s);
    if (n < 0) return 0;
    const uint64_t now = sim_time_ns();
    const uint64_t since = s.lines[n].waiting_since_ns;
    if (now > since && now - since > s.longest_wait_ns) s.longest_wait_ns = now - since;
    s.lines[n].pending = false;
    s.lines[n].active = true;
    return kMcuVectorFirstLine + static_cast<uint32_t>(n);
}

// Runs an exception's handler from the vector table; a line then leaves its active state, and a
// level request still asserted makes it pending again.
void handle(uint32_t exception) {
    if (exception < kMcuVectorFirstLine) {
        mcu_host_vector_run(exception);
        return;
    }
    const uint32_t n = exception - kMcuVectorFirstLine;
    sim_require_interrupt_context(exception, "an interrupt line's handler");
    SimTrace("irq_ctrl", "enter").u32("line", n).emit();
    mcu_host_vector_run(exception);
    State& s = state();
    bool deliverable;
    {
        std::lock_guard lk(s.mutex);
        Line& l = s.lines[n];
        l.active = false;
        if (l.level) l.pending = true;
        if (waiting(l)) l.waiting_since_ns = sim_time_ns();
        deliverable = deliverable_locked(s);
    }
    signal_if(deliverable);
}

const VeskPortInterruptController kController = {take, handle};

// Changes a line under the lock, then signals what became deliverable.
template <typename F>
void change(uint32_t line, F&& f) {
    if (!valid(line)) return;
    State& s = state();
    bool deliverable;
    {
        std::lock_guard lk(s.mutex);
        Line& l = s.lines[line];
        const bool was_waiting = waiting(l);
        f(l);
        if (!was_waiting && waiting(l)) l.waiting_since_ns = sim_time_ns();
        deliverable = deliverable_locked(s);
    }
    signal_if(deliverable);
}

// `f` for each line whose bit is set in `lines` of 32-line word `word`.
void for_each_line(uint32_t word, uint32_t lines, void (*f)(uint32_t line)) {
    for (uint32_t bit = 0; word < kMcuNvicWordCount && bit < 32; ++bit) {
        if (lines & (1u << bit)) f(word * 32 + bit);
    }
}

void raise_event(void* context) {
    irq_ctrl_raise(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

bool irq_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t line = 0, after_us = 0;
    if (args.size() < 2 || !sim_control_parse_u32(args[1], kMcuNvicLineCount - 1, &line))
        return reply->usage();
    if (args[0] == "raise" && args.size() == 2) {
        irq_ctrl_raise(line);
        return reply->ok();
    }
    if (args[0] == "raise" && args.size() == 4 && args[2] == "after" &&
        sim_control_parse_u32(args[3], UINT32_MAX, &after_us)) {
        sim_events_schedule(uint64_t{after_us} * 1000u, raise_event,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(line)));
        return reply->ok();
    }
    if (args[0] == "status" && args.size() == 2) {
        const IrqCtrlLine l = irq_ctrl_line(line);
        return reply->ok(std::string("enabled ") + (l.enabled ? "1" : "0") + " pending " +
                         (l.pending ? "1" : "0") + " active " + (l.active ? "1" : "0") +
                         " priority " + std::to_string(l.priority));
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"irq",
     "irq raise LINE [after US]    a device raises interrupt line LINE (exception 16 + LINE)\n"
     "irq status LINE              the line's enable, pending, active and priority",
     irq_verb},
};

void irq_ctrl_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (Line& l : s.lines) l = Line{};
    s.nmi_pending = false;
    s.longest_wait_ns = 0;
}

}  // namespace

SIM_MODEL(irq_ctrl_model) = {
    .name = "irq_ctrl",
    .verbs = kVerbs,
    .power_on = irq_ctrl_power_on,
};

void irq_ctrl_raise(uint32_t line) {
    sim_require_model_context("irq_ctrl_raise");
    if (!valid(line)) return;
    SimTrace("irq_ctrl", "raise").u32("line", line).emit();
    change(line, [](Line& l) { l.pending = true; });
}

void irq_ctrl_raise_nmi(void) {
    SimTrace("irq_ctrl", "nmi").emit();
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.nmi_pending = true;
    }
    signal_if(true);
}

void irq_ctrl_set_level(uint32_t line, bool asserted) {
    sim_require_model_context("irq_ctrl_set_level");
    change(line, [asserted](Line& l) {
        if (asserted && !l.level && !l.active) l.pending = true;
        l.level = asserted;
    });
}

IrqCtrlLine irq_ctrl_line(uint32_t line) {
    if (!valid(line)) return {};
    State& s = state();
    std::lock_guard lk(s.mutex);
    const Line& l = s.lines[line];
    return {l.enabled, l.pending, l.active, l.priority};
}

uint64_t irq_ctrl_longest_wait_ns(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    uint64_t longest = s.longest_wait_ns;
    const uint64_t now = sim_time_ns();
    for (const Line& l : s.lines) {
        if (waiting(l) && now > l.waiting_since_ns)
            longest = std::max(longest, now - l.waiting_since_ns);
    }
    return longest;
}

void irq_ctrl_attach_kernel(void) {
    vesk_port_irq_set_controller(&kController);
    State& s = state();
    bool deliverable;
    {
        std::lock_guard lk(s.mutex);
        for (Line& l : s.lines) l.active = false;  // a new kernel runs no handler
        deliverable = deliverable_locked(s);
    }
    signal_if(deliverable);
}

void mcu_nvic_enable(uint32_t line) {
    change(line, [](Line& l) { l.enabled = true; });
}

void mcu_nvic_disable(uint32_t line) {
    change(line, [](Line& l) { l.enabled = false; });
}

bool mcu_nvic_is_enabled(uint32_t line) {
    return irq_ctrl_line(line).enabled;
}

void mcu_nvic_set_pending(uint32_t line) {
    change(line, [](Line& l) { l.pending = true; });
}

void mcu_nvic_clear_pending(uint32_t line) {
    change(line, [](Line& l) { l.pending = false; });
}

bool mcu_nvic_is_pending(uint32_t line) {
    return irq_ctrl_line(line).pending;
}

void mcu_nvic_set_priority(uint32_t line, uint32_t priority) {
    change(line, [priority](Line& l) {
        l.priority = static_cast<uint8_t>(priority & (kMcuNvicPriorityLevels - 1));
    });
}

uint32_t mcu_nvic_get_priority(uint32_t line) {
    return irq_ctrl_line(line).priority;
}

void mcu_nvic_disable_word(uint32_t word, uint32_t lines) {
    for_each_line(word, lines, mcu_nvic_disable);
}

void mcu_nvic_clear_pending_word(uint32_t word, uint32_t lines) {
    for_each_line(word, lines, mcu_nvic_clear_pending);
}
