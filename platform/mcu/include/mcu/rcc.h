// Port of the reset and clock control block (RCC): the registers that put the clock tree back to
// its reset form. The clock driver of the hardware layer extends this port with the registers it
// programs.
//
// Registers are read and written whole; the bit constants name the fields the firmware touches.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuRccRegisterCr = 0,        // clock control: oscillator and PLL enables and ready flags
    McuRccRegisterCfgr1 = 1,     // clock configuration 1: system clock switch, MCO
    McuRccRegisterCfgr2 = 2,     // clock configuration 2: AHB, APB1, APB2 prescalers
    McuRccRegisterCfgr3 = 3,     // clock configuration 3: APB3 prescaler
    McuRccRegisterPll1Cfgr = 4,  // PLL1 source, input divider and output enables
    McuRccRegisterCier = 5,      // clock interrupt enables
    McuRccRegisterCount = 6,
} McuRccRegister;

// RCC_CR fields.
constexpr uint32_t kRccCrMsison = 1u << 0;
constexpr uint32_t kRccCrMsisrdy = 1u << 2;
constexpr uint32_t kRccCrMsikon = 1u << 4;
constexpr uint32_t kRccCrMsikrdy = 1u << 5;
constexpr uint32_t kRccCrHsion = 1u << 8;
constexpr uint32_t kRccCrHsirdy = 1u << 10;
constexpr uint32_t kRccCrHseon = 1u << 16;
constexpr uint32_t kRccCrHserdy = 1u << 17;
constexpr uint32_t kRccCrHsebyp = 1u << 18;
constexpr uint32_t kRccCrCsson = 1u << 19;
constexpr uint32_t kRccCrPll1on = 1u << 24;
constexpr uint32_t kRccCrPll1rdy = 1u << 25;
constexpr uint32_t kRccCrPll2on = 1u << 26;
constexpr uint32_t kRccCrPll2rdy = 1u << 27;
constexpr uint32_t kRccCrPll3on = 1u << 28;
constexpr uint32_t kRccCrPll3rdy = 1u << 29;

uint32_t mcu_rcc_read(McuRccRegister reg);
void mcu_rcc_write(McuRccRegister reg, uint32_t value);
