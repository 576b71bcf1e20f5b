// Controls of the clock control model (RCC), for the simulator and the tests.
#pragma once

#include <stdint.h>

#include <mcu/rcc.h>

#include "sim_model.h"

extern const SimModel rcc_model;

// The core clock (HCLK) the clock tree gives now: it drives the cycle counter.
uint32_t rcc_model_hclk_hz(void);
// A register as the firmware reads it, without tracing.
uint32_t rcc_model_peek(McuRccRegister reg);
// How many writes set reserved bits (which the model drops), since power-on.
uint32_t rcc_model_reserved_writes(void);
// Fault injection: a register takes `value` (reserved bits dropped), as if disturbed.
void rcc_model_force(McuRccRegister reg, uint32_t value);

// Fault injection into the clock-security systems (see rcc_model.cpp): an HSE failure (its flag
// and the NMI), an LSE failure (LSECSSD and the TAMP line) with the crystal stopped or running.
void rcc_model_hse_css_failure(void);
void rcc_model_lse_css_failure(bool lse_stopped);
