// Port of the extended interrupt and event controller (EXTI), for its sixteen GPIO lines: line n
// takes the edges of pin n of the one port routed to it (EXTICR1-4). Per line: the rising and
// falling triggers (RTSR1, FTSR1), the interrupt and event masks (IMR1, EMR1) and the rising and
// falling pending bits (RPR1, FPR1). An edge selected by a trigger sets its pending bit whatever
// the masks; while a pending bit is set and the line's interrupt is unmasked, the line requests
// its interrupt (EXTI0 to EXTI15, controller lines 11 to 26).
#pragma once

#include <stdint.h>

constexpr uint32_t kMcuExtiGpioLineCount = 16;

// The interrupt controller line of EXTI line `line`.
constexpr uint32_t mcu_exti_irq_line(uint32_t line) {
    return 11 + line;
}

// EXTICR: the port (0 for GPIOA to 9 for GPIOJ) whose pin `line` drives the line; 0 at reset.
void mcu_exti_set_source(uint32_t line, uint32_t port_index);
uint32_t mcu_exti_get_source(uint32_t line);

void mcu_exti_set_rising_trigger(uint32_t line, bool enabled);
void mcu_exti_set_falling_trigger(uint32_t line, bool enabled);

// IMR1 (the interrupt is unmasked: "open") and EMR1 (the event to the core is unmasked).
void mcu_exti_set_interrupt_unmasked(uint32_t line, bool unmasked);
bool mcu_exti_is_interrupt_unmasked(uint32_t line);
void mcu_exti_set_event_unmasked(uint32_t line, bool unmasked);

// RPR1 / FPR1: a selected edge has come; cleared by writing 1.
bool mcu_exti_is_rising_pending(uint32_t line);
bool mcu_exti_is_falling_pending(uint32_t line);
void mcu_exti_clear_rising_pending(uint32_t line);
void mcu_exti_clear_falling_pending(uint32_t line);
