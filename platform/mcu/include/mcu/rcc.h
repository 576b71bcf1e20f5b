// Port of the reset and clock control block (RCC): the clock tree (oscillators, PLL1, system clock
// switch, bus prescalers, kernel clock selections), the peripheral clock-enable and reset
// registers, and the backup domain's clock control.
//
// Registers are read and written whole; the constants name the fields the firmware touches.
// Reserved bits read as zero and ignore writes; ready flags are read-only.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuRccRegisterCr = 0,        // clock control: oscillator and PLL enables and ready flags
    McuRccRegisterCfgr1 = 1,     // clock configuration 1: system clock switch, MCO
    McuRccRegisterCfgr2 = 2,     // clock configuration 2: AHB, APB1, APB2 prescalers
    McuRccRegisterCfgr3 = 3,     // clock configuration 3: APB3 prescaler
    McuRccRegisterPll1Cfgr = 4,  // PLL1 source, input divider and output enables
    McuRccRegisterCier = 5,      // clock interrupt enables
    McuRccRegisterPll1Divr = 6,  // PLL1 multiplier and output dividers
    McuRccRegisterIcscr1 = 7,    // MSI range selection and calibration
    McuRccRegisterIcscr2 = 8,    // MSI trimming
    McuRccRegisterIcscr3 = 9,    // HSI16 trimming and calibration
    McuRccRegisterCcipr1 = 10,   // kernel clock selections 1
    McuRccRegisterCcipr2 = 11,   // kernel clock selections 2 (SAI1, RNG, SDMMC, ...)
    McuRccRegisterCcipr3 = 12,   // kernel clock selections 3
    McuRccRegisterBdcr = 13,     // backup domain: LSE, RTC clock source
    // Peripheral clock enables and resets, in pairs: AHB1, AHB2 (two), AHB3, APB1 (two), APB2,
    // APB3. The enable register of a pair and its reset register have the same bit layout.
    McuRccRegisterAhb1enr = 14,
    McuRccRegisterAhb2enr1 = 15,
    McuRccRegisterAhb2enr2 = 16,
    McuRccRegisterAhb3enr = 17,
    McuRccRegisterApb1enr1 = 18,
    McuRccRegisterApb1enr2 = 19,
    McuRccRegisterApb2enr = 20,
    McuRccRegisterApb3enr = 21,
    McuRccRegisterAhb1rstr = 22,
    McuRccRegisterAhb2rstr1 = 23,
    McuRccRegisterAhb2rstr2 = 24,
    McuRccRegisterAhb3rstr = 25,
    McuRccRegisterApb1rstr1 = 26,
    McuRccRegisterApb1rstr2 = 27,
    McuRccRegisterApb2rstr = 28,
    McuRccRegisterApb3rstr = 29,
    // Clock enable in sleep mode of the APB3 peripherals (same bit layout as APB3ENR).
    McuRccRegisterApb3smenr = 30,
    McuRccRegisterCount = 31,
} McuRccRegister;

// The reset register of an enable register's pair.
constexpr McuRccRegister mcu_rcc_reset_register_of(McuRccRegister enable) {
    return static_cast<McuRccRegister>(enable + (McuRccRegisterAhb1rstr - McuRccRegisterAhb1enr));
}

// RCC_CR fields.
constexpr uint32_t kRccCrMsison = 1u << 0;
constexpr uint32_t kRccCrMsisrdy = 1u << 2;
constexpr uint32_t kRccCrMsikon = 1u << 4;
constexpr uint32_t kRccCrMsikrdy = 1u << 5;
constexpr uint32_t kRccCrHsion = 1u << 8;
constexpr uint32_t kRccCrHsirdy = 1u << 10;
constexpr uint32_t kRccCrHsi48on = 1u << 12;
constexpr uint32_t kRccCrHsi48rdy = 1u << 13;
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

// RCC_CFGR1: system clock switch (SW) and its status (SWS): 0 MSIS, 1 HSI16, 2 HSE, 3 PLL1.
constexpr uint32_t kRccCfgr1SwMask = 3u << 0;
constexpr uint32_t kRccCfgr1SwsShift = 2;
constexpr uint32_t kRccCfgr1SwsMask = 3u << kRccCfgr1SwsShift;
constexpr uint32_t kRccSysclkMsis = 0;
constexpr uint32_t kRccSysclkPll1 = 3;

// RCC_CFGR2: AHB prescaler (HPRE: 0 = /1, 8 = /2, ...), APB1 and APB2 prescalers (0 = /1).
constexpr uint32_t kRccCfgr2HpreMask = 0xFu << 0;
constexpr uint32_t kRccCfgr2HpreDiv2 = 8u << 0;
constexpr uint32_t kRccCfgr2Ppre1Mask = 7u << 4;
constexpr uint32_t kRccCfgr2Ppre2Mask = 7u << 8;
// RCC_CFGR3: APB3 prescaler.
constexpr uint32_t kRccCfgr3Ppre3Mask = 7u << 4;

// RCC_PLL1CFGR: source (1 MSIS, 2 HSI16, 3 HSE), input range (3 = 8 to 16 MHz), input divider
// M - 1, boost divider, P/Q/R output enables.
constexpr uint32_t kRccPll1cfgrSrcMask = 3u << 0;
constexpr uint32_t kRccPll1cfgrSrcHse = 3u << 0;
constexpr uint32_t kRccPll1cfgrRgeMask = 3u << 2;
constexpr uint32_t kRccPll1cfgrRge8To16Mhz = 3u << 2;
constexpr uint32_t kRccPll1cfgrMShift = 8;
constexpr uint32_t kRccPll1cfgrMMask = 0xFu << kRccPll1cfgrMShift;
constexpr uint32_t kRccPll1cfgrMboostMask = 0xFu << 12;
constexpr uint32_t kRccPll1cfgrPen = 1u << 16;
constexpr uint32_t kRccPll1cfgrQen = 1u << 17;
constexpr uint32_t kRccPll1cfgrRen = 1u << 18;

// PLL1's registers as a reset leaves them: no source, M 1; N 129, P, Q and R 2.
constexpr uint32_t kRccPll1cfgrReset = 0;
constexpr uint32_t kRccPll1divrReset = 0x01010280u;

// RCC_PLL1DIVR: multiplier N - 1, dividers P - 1, Q - 1, R - 1.
constexpr uint32_t kRccPll1divrNShift = 0;
constexpr uint32_t kRccPll1divrNMask = 0x1FFu << kRccPll1divrNShift;
constexpr uint32_t kRccPll1divrPShift = 9;
constexpr uint32_t kRccPll1divrPMask = 0x7Fu << kRccPll1divrPShift;
constexpr uint32_t kRccPll1divrQShift = 16;
constexpr uint32_t kRccPll1divrQMask = 0x7Fu << kRccPll1divrQShift;
constexpr uint32_t kRccPll1divrRShift = 24;
constexpr uint32_t kRccPll1divrRMask = 0x7Fu << kRccPll1divrRShift;

// RCC_ICSCR1: MSIS and MSIK ranges taken from this register (MSIRGSEL), MSIK range (15 = 100 kHz).
constexpr uint32_t kRccIcscr1Msirgsel = 1u << 23;
constexpr uint32_t kRccIcscr1MsikrangeShift = 24;
constexpr uint32_t kRccIcscr1MsikrangeMask = 0xFu << kRccIcscr1MsikrangeShift;
constexpr uint32_t kRccMsiRange100Khz = 15;
constexpr uint32_t kRccMsiRange4Mhz = 4;  // the reset range of MSIS and MSIK
// RCC_ICSCR2: trimming of the MSI oscillator that serves ranges 12 to 15 (MSITRIM3).
constexpr uint32_t kRccIcscr2Msitrim3Mask = 0x1Fu << 0;
constexpr uint32_t kRccMsiTrimMiddle = 16;

// RCC_CCIPR2: kernel clocks of SAI1 (2 = PLL1 P), the RNG (0 = HSI48) and SDMMC (1 = PLL1 P).
constexpr uint32_t kRccCcipr2Sai1selShift = 5;
constexpr uint32_t kRccCcipr2Sai1selMask = 7u << kRccCcipr2Sai1selShift;
constexpr uint32_t kRccCcipr2Sai1selPll1P = 2u << kRccCcipr2Sai1selShift;
constexpr uint32_t kRccCcipr2RngselShift = 12;
constexpr uint32_t kRccCcipr2RngselMask = 3u << kRccCcipr2RngselShift;
constexpr uint32_t kRccCcipr2RngselHsi48 = 0u << kRccCcipr2RngselShift;
constexpr uint32_t kRccCcipr2Sdmmcsel = 1u << 14;  // set: PLL1 P; clear: the 48 MHz clock

// Kernel clocks of the serial ports: RCC_CCIPR1 bits 2n+1:2n for USART1 (n = 0) to UART5 (4),
// RCC_CCIPR2 bits 17:16 for USART6; each the bus clock, the system clock, HSI16 or the LSE.
constexpr uint32_t kRccCcipr1UsartselMask = 3u;  // shifted by 2n
constexpr uint32_t kRccCcipr2Usart6selShift = 16;
constexpr uint32_t kRccCcipr2Usart6selMask = 3u << kRccCcipr2Usart6selShift;
constexpr uint32_t kRccUsartselPclk = 0;
constexpr uint32_t kRccUsartselSysclk = 1;
constexpr uint32_t kRccUsartselHsi16 = 2;
constexpr uint32_t kRccUsartselLse = 3;

// RCC_BDCR: LSE on and ready, bypass, drive (0 = low), clock security, system-clock enable and
// its ready flag, the RTC's clock source (0 none, 1 LSE, 2 LSI, 3 HSE / 32; it can be chosen once
// after a backup domain reset), the RTC's enable and the backup domain's reset. It lives in the
// backup domain: it takes writes only while the power controller allows them (PWR DBPR DBP), and
// a backup domain reset clears it.
constexpr uint32_t kRccBdcrLseon = 1u << 0;
constexpr uint32_t kRccBdcrLserdy = 1u << 1;
constexpr uint32_t kRccBdcrLsebyp = 1u << 2;
constexpr uint32_t kRccBdcrLsedrvMask = 3u << 3;
constexpr uint32_t kRccBdcrLsesysen = 1u << 7;
constexpr uint32_t kRccBdcrRtcselMask = 3u << 8;
constexpr uint32_t kRccBdcrRtcselLse = 1u << 8;
constexpr uint32_t kRccBdcrLsesysrdy = 1u << 11;
constexpr uint32_t kRccBdcrRtcen = 1u << 15;
constexpr uint32_t kRccBdcrBdrst = 1u << 16;

// The bus clocks of the backup domain's blocks: the backup SRAM (AHB1ENR), the power controller
// (AHB3ENR), the RTC and tamper block (APB3ENR, and the same bit in APB3SMENR).
constexpr uint32_t kRccAhb1enrBkpsramen = 1u << 28;
constexpr uint32_t kRccAhb3enrPwren = 1u << 2;
constexpr uint32_t kRccApb3enrRtcapben = 1u << 21;

uint32_t mcu_rcc_read(McuRccRegister reg);
void mcu_rcc_write(McuRccRegister reg, uint32_t value);

// Clock security. The HSE's: CIFR.HSECSSF is set when the security system finds the crystal
// failed, which raises the non-maskable interrupt; CICR.HSECSSC clears it. The LSE's, in BDCR:
// LSECSSON switches its detector on, LSECSSD (read-only) reports a failure found (kept until the
// backup domain is reset), which raises the TAMP interrupt.
bool mcu_rcc_hse_css_failed(void);
void mcu_rcc_clear_hse_css_flag(void);
constexpr uint32_t kRccBdcrLsecsson = 1u << 5;
constexpr uint32_t kRccBdcrLsecssd = 1u << 6;
