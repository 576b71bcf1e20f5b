// Host model of the EXTI controller's sixteen GPIO lines (see exti_model.h for what it models).
#include "exti_model.h"

#include <mutex>

#include <mcu/exti.h>
#include <mcu/gpio.h>
#include <mcu/nvic.h>
#include <vesk_port.h>

#include "irq_ctrl.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kLines = kMcuExtiGpioLineCount;

struct State {
    std::mutex mutex;
    ExtiModelLine lines[kLines] = {};
};

State& state() {
    static State s;
    return s;
}

bool valid(uint32_t line) {
    return line < kLines;
}

bool pending(const ExtiModelLine& l) {
    return l.rising_pending || l.falling_pending;
}

// The line's interrupt request to the controller. From firmware context (the firmware's own pin
// write or mask change) it sets the controller's pending bit as the port does; a model raises it.
void request(uint32_t line) {
    SimTrace("exti", "request").u32("line", line).emit();
    if (vesk_port_in_firmware_context()) {
        mcu_nvic_set_pending(mcu_exti_irq_line(line));
    } else {
        irq_ctrl_raise(mcu_exti_irq_line(line));
    }
}

// Changes a line under the lock; requests the interrupt when `f` makes a request due.
template <typename F>
void change(uint32_t line, F&& f) {
    if (!valid(line)) return;
    State& s = state();
    bool due = false;
    {
        std::lock_guard lk(s.mutex);
        ExtiModelLine& l = s.lines[line];
        const bool requesting = l.interrupt_unmasked && pending(l);
        f(l);
        due = !requesting && l.interrupt_unmasked && pending(l);
    }
    if (due) request(line);
}

void exti_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (ExtiModelLine& l : s.lines) l = ExtiModelLine{};
}

}  // namespace

SIM_MODEL(exti_model) = {
    .name = "exti",
    .power_on = exti_power_on,
};

void exti_model_pin_edge(uint32_t port_index, uint32_t pin, bool rising) {
    if (!valid(pin)) return;
    State& s = state();
    bool set = false, due = false;
    {
        std::lock_guard lk(s.mutex);
        ExtiModelLine& l = s.lines[pin];
        if (l.source != port_index) return;
        if (rising ? !l.rising_trigger : !l.falling_trigger) return;
        bool& bit = rising ? l.rising_pending : l.falling_pending;
        set = !bit;
        bit = true;
        // An edge raises the request again even while a bit was pending: the controller latches
        // it, so the handler runs once more for an edge that came while it ran.
        due = l.interrupt_unmasked;
    }
    if (set) {
        SimTrace("exti", "pending")
            .u32("line", pin)
            .str("edge", rising ? "rising" : "falling")
            .u32("port", port_index)
            .emit();
    }
    if (due) request(pin);
}

ExtiModelLine exti_model_line(uint32_t line) {
    if (!valid(line)) return {};
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.lines[line];
}

void mcu_exti_set_source(uint32_t line, uint32_t port_index) {
    if (port_index >= kMcuGpioPortCount) return;
    change(line, [&](ExtiModelLine& l) { l.source = static_cast<uint8_t>(port_index); });
}

uint32_t mcu_exti_get_source(uint32_t line) {
    return exti_model_line(line).source;
}

void mcu_exti_set_rising_trigger(uint32_t line, bool enabled) {
    change(line, [&](ExtiModelLine& l) { l.rising_trigger = enabled; });
}

void mcu_exti_set_falling_trigger(uint32_t line, bool enabled) {
    change(line, [&](ExtiModelLine& l) { l.falling_trigger = enabled; });
}

void mcu_exti_set_interrupt_unmasked(uint32_t line, bool unmasked) {
    change(line, [&](ExtiModelLine& l) { l.interrupt_unmasked = unmasked; });
}

bool mcu_exti_is_interrupt_unmasked(uint32_t line) {
    return exti_model_line(line).interrupt_unmasked;
}

void mcu_exti_set_event_unmasked(uint32_t line, bool unmasked) {
    change(line, [&](ExtiModelLine& l) { l.event_unmasked = unmasked; });
}

bool mcu_exti_is_rising_pending(uint32_t line) {
    return exti_model_line(line).rising_pending;
}

bool mcu_exti_is_falling_pending(uint32_t line) {
    return exti_model_line(line).falling_pending;
}

void mcu_exti_clear_rising_pending(uint32_t line) {
    change(line, [](ExtiModelLine& l) { l.rising_pending = false; });
}

void mcu_exti_clear_falling_pending(uint32_t line) {
    change(line, [](ExtiModelLine& l) { l.falling_pending = false; });
}
