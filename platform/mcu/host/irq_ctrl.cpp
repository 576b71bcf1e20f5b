// Host model of the nested vectored interrupt controller (see irq_ctrl.h for what it models).
//
// At most one line is handed to the kernel at a time (pended there with its exception number).
// When the kernel serves it, the model checks again: if a more urgent line has become
// deliverable meanwhile, that one is handed over instead and the first stays pending, so the
// order is always the controller's, whatever order the kernel serves its own pending exceptions
// in.
#include "irq_ctrl.h"

#include <mutex>
#include <string>

#include <mcu/nvic.h>
#include <vesk_port.h>

#include "mcu_host_vectors.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kNmiException = 2;
constexpr uint32_t kFirstLineException = 16;

struct Line {
    bool enabled;
    bool pending;
    bool active;
    bool level;  // a level-sensitive request is asserted
    uint8_t priority;
};

struct State {
    std::mutex mutex;
    Line lines[kMcuNvicLineCount] = {};
    int handed = -1;  // the line pended in the kernel, -1 for none
};

State& state() {
    static State s;
    return s;
}

bool valid(uint32_t line) {
    return line < kMcuNvicLineCount;
}

int most_urgent_locked(const State& s) {
    int best = -1;
    for (uint32_t n = 0; n < kMcuNvicLineCount; ++n) {
        const Line& l = s.lines[n];
        if (!l.pending || !l.enabled || l.active) continue;
        if (best < 0 || l.priority < s.lines[best].priority) best = static_cast<int>(n);
    }
    return best;
}

// Hands the most urgent deliverable line to the kernel unless one is handed already. Returns the
// line to pend, -1 for none; the caller pends it once the lock is released (pending may run the
// handler at once, which enters the model again).
int hand_over_locked(State& s) {
    if (s.handed >= 0) return -1;
    s.handed = most_urgent_locked(s);
    return s.handed;
}

void pend(int line) {
    if (line >= 0) vesk_port_irq_pend(kFirstLineException + static_cast<uint32_t>(line));
}

void deliver() {
    State& s = state();
    int line;
    {
        std::lock_guard lk(s.mutex);
        line = hand_over_locked(s);
    }
    pend(line);
}

void dispatch(void* context) {
    const auto n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    const uint32_t exception = kFirstLineException + n;
    sim_require_interrupt_context(exception, "an interrupt line's handler");
    State& s = state();
    bool run = false;
    int next;
    {
        std::lock_guard lk(s.mutex);
        if (s.handed == static_cast<int>(n)) s.handed = -1;
        if (most_urgent_locked(s) == static_cast<int>(n)) {
            s.lines[n].pending = false;
            s.lines[n].active = true;
            run = true;
        }
        next = hand_over_locked(s);
    }
    pend(next);  // served after this handler: the kernel does not nest interrupts
    if (!run) return;
    SimTrace("irq_ctrl", "enter").u32("line", n).emit();
    mcu_host_vector_run(exception);
    {
        std::lock_guard lk(s.mutex);
        s.lines[n].active = false;
        if (s.lines[n].level) s.lines[n].pending = true;
    }
    deliver();
}

// Changes a line under the lock, then delivers what became deliverable.
template <typename F>
void change(uint32_t line, F&& f) {
    if (!valid(line)) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        f(s.lines[line]);
    }
    deliver();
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
    s.handed = -1;
}

}  // namespace

const SimModel irq_ctrl_model = {
    "irq_ctrl", nullptr, 0, kVerbs, 1, nullptr, 0, nullptr, nullptr, irq_ctrl_power_on,
};

void irq_ctrl_raise(uint32_t line) {
    sim_require_model_context("irq_ctrl_raise");
    if (!valid(line)) return;
    SimTrace("irq_ctrl", "raise").u32("line", line).emit();
    change(line, [](Line& l) { l.pending = true; });
}

void irq_ctrl_raise_nmi(void) {
    SimTrace("irq_ctrl", "nmi").emit();
    vesk_port_irq_pend(kNmiException);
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

void irq_ctrl_attach_kernel(void) {
    for (uint32_t n = 0; n < kMcuNvicLineCount; ++n) {
        vesk_port_irq_set_handler(kFirstLineException + n, dispatch,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
    }
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.handed = -1;  // a new kernel has nothing pended
    }
    deliver();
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
