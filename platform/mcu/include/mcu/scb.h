// Port of the system control block's fault status: the configurable fault status register and
// the fault address registers, as the fault handlers read them.
#pragma once

#include <stdint.h>

// CFSR bits: memory management (MMFSR), bus (BFSR) and usage (UFSR) faults.
constexpr uint32_t kScbCfsrIaccviol = 1u << 0;
constexpr uint32_t kScbCfsrDaccviol = 1u << 1;
constexpr uint32_t kScbCfsrMunstkerr = 1u << 3;
constexpr uint32_t kScbCfsrMstkerr = 1u << 4;
constexpr uint32_t kScbCfsrMlsperr = 1u << 5;
constexpr uint32_t kScbCfsrMmarvalid = 1u << 7;
constexpr uint32_t kScbCfsrIbuserr = 1u << 8;
constexpr uint32_t kScbCfsrPreciserr = 1u << 9;
constexpr uint32_t kScbCfsrImpreciserr = 1u << 10;
constexpr uint32_t kScbCfsrUnstkerr = 1u << 11;
constexpr uint32_t kScbCfsrStkerr = 1u << 12;
constexpr uint32_t kScbCfsrLsperr = 1u << 13;
constexpr uint32_t kScbCfsrBfarvalid = 1u << 15;
constexpr uint32_t kScbCfsrUndefinstr = 1u << 16;
constexpr uint32_t kScbCfsrInvstate = 1u << 17;
constexpr uint32_t kScbCfsrInvpc = 1u << 18;
constexpr uint32_t kScbCfsrNocp = 1u << 19;
constexpr uint32_t kScbCfsrStkof = 1u << 20;
constexpr uint32_t kScbCfsrUnaligned = 1u << 24;
constexpr uint32_t kScbCfsrDivbyzero = 1u << 25;

uint32_t mcu_scb_get_cfsr(void);
uint32_t mcu_scb_get_mmfar(void);
uint32_t mcu_scb_get_bfar(void);
