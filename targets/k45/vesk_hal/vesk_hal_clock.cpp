#include "vesk_hal_clock.h"

#include <mcu/cortex.h>
#include <mcu/flash.h>
#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <mcu/systick.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/log.h>

#include "vesk_hal_bus.h"

namespace {

constexpr char kTag[] = "VeskHalClock";
constexpr uint32_t kResetClockHz = 4000000;
constexpr uint32_t kSystemClockHz = 160000000;
constexpr uint32_t kTickHz = 1000;
constexpr uint32_t kFlashWaitStates = 4;
constexpr uint32_t kVoltageRange = 1;
constexpr uint32_t kResetVoltageRange = 4;
constexpr uint32_t kPll1M = 1, kPll1N = 10, kPll1P = 1, kPll1R = 1;
// Turns of a short wait once the system clock runs from PLL1 at AHB / 2, before the prescalers
// go to 1.
constexpr uint32_t kSwitchSettleTurns = 80;

void start_tick(uint32_t core_clock_hz) {
    mcu_systick_start(core_clock_hz / kTickHz - 1, true);
}

// Read-modify-write of a shared clock register.
void update(McuRccRegister reg, uint32_t clear, uint32_t set) {
    VeskCriticalSection critical;
    mcu_rcc_write(reg, (mcu_rcc_read(reg) & ~clear) | set);
}

void wait_for(McuRccRegister reg, uint32_t flags) {
    while ((mcu_rcc_read(reg) & flags) != flags) {
    }
}

uint32_t field(uint32_t value, uint32_t mask, uint32_t shift) {
    return (value & mask) >> shift;
}

}  // namespace

void vesk_hal_clock_init_early(void) {
    mcu_core_set_clock_hz(kResetClockHz);
    start_tick(kResetClockHz);
}

void vesk_hal_clock_init(void) {
    // 1. Tick stopped; the system configuration's clock; VDDIO2 valid.
    mcu_systick_stop();
    vesk_hal_bus_enable(VeskHalBusSYSCFG);
    mcu_pwr_set_vddio2_valid(true);
    // 2. Flash latency.
    mcu_flash_set_latency(kFlashWaitStates);
    while (mcu_flash_get_latency() != kFlashWaitStates) {
    }
    // 3. Voltage scaling range 1.
    mcu_pwr_set_voltage_range(kVoltageRange);
    while (!mcu_pwr_voltage_ready()) {
    }
    // 4. The 16 MHz crystal.
    update(McuRccRegisterCr, 0, kRccCrHseon);
    wait_for(McuRccRegisterCr, kRccCrHserdy);
    // 5. The 32 kHz crystal at low drive, with its system-clock enable.
    update(McuRccRegisterBdcr, kRccBdcrLsedrvMask, kRccBdcrLseon | kRccBdcrLsesysen);
    wait_for(McuRccRegisterBdcr, kRccBdcrLserdy | kRccBdcrLsesysrdy);
    // 6. PLL1 from HSE: M 1, N 10, P and R 1, range 8-16 MHz, no boost divider.
    update(McuRccRegisterPll1Cfgr,
           kRccPll1cfgrSrcMask | kRccPll1cfgrRgeMask | kRccPll1cfgrMMask | kRccPll1cfgrMboostMask,
           kRccPll1cfgrSrcHse | kRccPll1cfgrRge8To16Mhz | ((kPll1M - 1) << kRccPll1cfgrMShift) |
               kRccPll1cfgrPen | kRccPll1cfgrRen);
    update(McuRccRegisterPll1Divr, kRccPll1divrNMask | kRccPll1divrPMask | kRccPll1divrRMask,
           ((kPll1N - 1) << kRccPll1divrNShift) | ((kPll1P - 1) << kRccPll1divrPShift) |
               ((kPll1R - 1) << kRccPll1divrRShift));
    update(McuRccRegisterCr, 0, kRccCrPll1on);
    wait_for(McuRccRegisterCr, kRccCrPll1rdy);
    // 7. AHB / 2 across the switch, then every prescaler to 1.
    update(McuRccRegisterCfgr2, kRccCfgr2HpreMask, kRccCfgr2HpreDiv2);
    update(McuRccRegisterCfgr1, kRccCfgr1SwMask, kRccSysclkPll1);
    while (field(mcu_rcc_read(McuRccRegisterCfgr1), kRccCfgr1SwsMask, kRccCfgr1SwsShift) !=
           kRccSysclkPll1) {
    }
    volatile uint32_t turns = 0;
    while (turns < kSwitchSettleTurns) turns = turns + 1;
    update(McuRccRegisterCfgr2, kRccCfgr2HpreMask | kRccCfgr2Ppre1Mask | kRccCfgr2Ppre2Mask, 0);
    update(McuRccRegisterCfgr3, kRccCfgr3Ppre3Mask, 0);
    // 8. The new core clock and the tick on it.
    mcu_core_set_clock_hz(kSystemClockHz);
    start_tick(kSystemClockHz);
    // 9. HSI16.
    update(McuRccRegisterCr, 0, kRccCrHsion);
    wait_for(McuRccRegisterCr, kRccCrHsirdy);
    // 10. MSI ranges from this register, trimmed to the middle, MSIK at 100 kHz.
    update(McuRccRegisterIcscr1, 0, kRccIcscr1Msirgsel);
    update(McuRccRegisterIcscr2, kRccIcscr2Msitrim3Mask, kRccMsiTrimMiddle);
    update(McuRccRegisterIcscr1, kRccIcscr1MsikrangeMask,
           kRccMsiRange100Khz << kRccIcscr1MsikrangeShift);
    update(McuRccRegisterCr, 0, kRccCrMsikon);
    wait_for(McuRccRegisterCr, kRccCrMsikrdy);
    // 11.
    vesk_log_info(kTag, "Init OK");
}

void vesk_hal_clock_deinit_early(void) {
    // The clock tree as a reset leaves it, for the system bootloader, which expects to start on
    // it (its USB and serial interfaces time themselves from the reset clock): the system clock
    // on MSIS at 4 MHz with every prescaler at 1, PLL1, HSE and HSI16 off and PLL1's settings
    // at their reset values, MSIK at 4 MHz, the flash at 0 wait states and the voltage back at
    // range 4. The LSE goes on: it belongs to the backup domain and keeps the calendar. The
    // tick is the jump's to stop.
    update(McuRccRegisterCr, 0, kRccCrMsison);
    wait_for(McuRccRegisterCr, kRccCrMsisrdy);
    update(McuRccRegisterIcscr1, kRccIcscr1Msirgsel | kRccIcscr1MsikrangeMask,
           kRccMsiRange4Mhz << kRccIcscr1MsikrangeShift);
    update(McuRccRegisterCfgr1, kRccCfgr1SwMask, kRccSysclkMsis);
    while (field(mcu_rcc_read(McuRccRegisterCfgr1), kRccCfgr1SwsMask, kRccCfgr1SwsShift) !=
           kRccSysclkMsis) {
    }
    update(McuRccRegisterCfgr2, kRccCfgr2HpreMask | kRccCfgr2Ppre1Mask | kRccCfgr2Ppre2Mask, 0);
    update(McuRccRegisterCfgr3, kRccCfgr3Ppre3Mask, 0);
    mcu_core_set_clock_hz(kResetClockHz);
    update(McuRccRegisterCr, kRccCrPll1on, 0);
    while (mcu_rcc_read(McuRccRegisterCr) & kRccCrPll1rdy) {
    }
    mcu_rcc_write(McuRccRegisterPll1Cfgr, kRccPll1cfgrReset);
    mcu_rcc_write(McuRccRegisterPll1Divr, kRccPll1divrReset);
    update(McuRccRegisterCr, kRccCrHseon | kRccCrHsion, kRccCrMsikon);
    mcu_flash_set_latency(0);
    while (mcu_flash_get_latency() != 0) {
    }
    mcu_pwr_set_voltage_range(kResetVoltageRange);
}

uint32_t vesk_hal_clock_get_freq(VeskHalClockHW hw) {
    const uint32_t ccipr2 = mcu_rcc_read(McuRccRegisterCcipr2);
    switch (hw) {
        case VeskHalClockHwSdMmc12:
            vesk_check(ccipr2 & kRccCcipr2Sdmmcsel);
            break;
        case VeskHalClockHwSAI1:
            vesk_check((ccipr2 & kRccCcipr2Sai1selMask) == kRccCcipr2Sai1selPll1P);
            break;
        default:
            vesk_crash("Unknown hardware");
    }
    const uint32_t cfgr = mcu_rcc_read(McuRccRegisterPll1Cfgr);
    const uint32_t divr = mcu_rcc_read(McuRccRegisterPll1Divr);
    vesk_check((cfgr & kRccPll1cfgrSrcMask) == kRccPll1cfgrSrcHse);
    vesk_check(field(cfgr, kRccPll1cfgrMMask, kRccPll1cfgrMShift) == kPll1M - 1);
    vesk_check(field(divr, kRccPll1divrNMask, kRccPll1divrNShift) == kPll1N - 1);
    vesk_check(field(divr, kRccPll1divrPMask, kRccPll1divrPShift) == kPll1P - 1);
    return kSystemClockHz;
}
