// Port of the nested vectored interrupt controller (NVIC): per device interrupt line its enable,
// its pending state and its priority. Line n is exception 16 + n.
#pragma once

#include <stdint.h>

// Lines of this chip's controller, in 32-line words.
constexpr uint32_t kMcuNvicLineCount = 160;
constexpr uint32_t kMcuNvicWordCount = kMcuNvicLineCount / 32;
// Priority levels: 4 bits, 0 the most urgent.
constexpr uint32_t kMcuNvicPriorityLevels = 16;

void mcu_nvic_enable(uint32_t line);
void mcu_nvic_disable(uint32_t line);
bool mcu_nvic_is_enabled(uint32_t line);
void mcu_nvic_set_pending(uint32_t line);
void mcu_nvic_clear_pending(uint32_t line);
bool mcu_nvic_is_pending(uint32_t line);
// Priority 0..15 (higher bits are not implemented and are dropped).
void mcu_nvic_set_priority(uint32_t line, uint32_t priority);
uint32_t mcu_nvic_get_priority(uint32_t line);
// ICER and ICPR: disable, clear the pending state of, the lines whose bits are set in `lines`
// of 32-line word `word`.
void mcu_nvic_disable_word(uint32_t word, uint32_t lines);
void mcu_nvic_clear_pending_word(uint32_t word, uint32_t lines);
