// The clock tree: the reset clock and tick at first, the 160 MHz set-up as the clock model sees
// it, and the kernel-clock frequency query with its checks.
#include <gtest/gtest.h>

#include <mcu/cortex.h>
#include <mcu/flash.h>
#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <mcu/systick.h>
#include <rcc_model.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_rtc.h>

#include "board_test_support.h"
#include "log_capture_support.h"

using namespace board_test;

namespace {

vesk_test::LogCapture g_log;

// The start-up's steps before the set-up, as far as the clock tree needs them: the backup domain
// opened for writes (LSE's controls are there) by the steps of the RTC and the backup SRAM.
void boot_and_set_up_clock() {
    boot_reset_context();
    vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
    vesk_hal_clock_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_rtc_init_early();
    vesk_hal_nvm_init_early();
    vesk_hal_clock_init();
}

// What a driver does before it asks for its kernel clock.
void select_pll1p_for_sdmmc_and_sai1() {
    mcu_rcc_write(McuRccRegisterCcipr2,
                  mcu_rcc_read(McuRccRegisterCcipr2) | kRccCcipr2Sdmmcsel | kRccCcipr2Sai1selPll1P);
}

}  // namespace

TEST(Clock, StartsOnTheResetClockWithAMillisecondTick) {
    boot_reset_context();
    vesk_hal_clock_init_early();
    EXPECT_EQ(mcu_core_get_clock_hz(), 4000000u);
    EXPECT_EQ(rcc_model_hclk_hz(), 4000000u);
    EXPECT_TRUE(mcu_systick_is_running());
    EXPECT_EQ(mcu_systick_get_reload(), 3999u);
    end_reset_context();
}

TEST(Clock, SetUpRunsTheSystemAt160MHzFromPll1) {
    boot_and_set_up_clock();
    EXPECT_EQ(rcc_model_hclk_hz(), 160000000u) << "the clock tree's core clock";
    EXPECT_EQ(mcu_core_get_clock_hz(), 160000000u) << "the recorded core clock";
    EXPECT_EQ(mcu_systick_get_reload(), 159999u);
    EXPECT_EQ(mcu_flash_get_latency(), 4u);
    EXPECT_EQ(mcu_pwr_get_voltage_range(), 1u);
    EXPECT_TRUE(mcu_pwr_get_vddio2_valid());
    const uint32_t cr = rcc_model_peek(McuRccRegisterCr);
    for (uint32_t bit : {kRccCrHseon, kRccCrPll1on, kRccCrHsion, kRccCrMsikon})
        EXPECT_TRUE(cr & bit) << std::hex << bit;
    const uint32_t bdcr = rcc_model_peek(McuRccRegisterBdcr);
    EXPECT_TRUE(bdcr & kRccBdcrLseon);
    EXPECT_TRUE(bdcr & kRccBdcrLsesysen);
    EXPECT_EQ(bdcr & kRccBdcrLsedrvMask, 0u) << "low drive";
    EXPECT_EQ(rcc_model_peek(McuRccRegisterPll1Divr) & 0x7F00FFFFu, 9u) << "N 10, P 1, R 1";
    EXPECT_EQ(rcc_model_peek(McuRccRegisterCfgr2) & 0x77Fu, 0u) << "every prescaler /1";
    EXPECT_EQ((rcc_model_peek(McuRccRegisterIcscr1) >> kRccIcscr1MsikrangeShift) & 0xFu, 15u)
        << "MSIK 100 kHz";
    EXPECT_EQ(rcc_model_peek(McuRccRegisterApb3enr) & (1u << 1), 1u << 1) << "SYSCFG clocked";
    EXPECT_EQ(rcc_model_reserved_writes(), 0u);
    EXPECT_NE(g_log.text().find("[I][VeskHalClock] \x1b[0mInit OK\r\n"), std::string::npos);
    end_reset_context();
}

TEST(Clock, KernelClocksOfSdMmcAndSai1) {
    boot_and_set_up_clock();
    select_pll1p_for_sdmmc_and_sai1();
    EXPECT_EQ(vesk_hal_clock_get_freq(VeskHalClockHwSdMmc12), 160000000u);
    EXPECT_EQ(vesk_hal_clock_get_freq(VeskHalClockHwSAI1), 160000000u);
    end_reset_context();
}

struct FreqCase {
    const char* label;
    void (*disturb)();  // runs on a host thread once the clock is set up
    VeskHalClockHW hw;
    const char* text;
};

class ClockDeathTest : public ::testing::TestWithParam<FreqCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Another id, a kernel clock not taken from PLL1 P, or a clock tree other than the set-up's
// stops the system.
TEST_P(ClockDeathTest, GetFreqChecksTheTree) {
    const FreqCase c = GetParam();
    EXPECT_EXIT(
        {
            boot_and_set_up_clock();
            select_pll1p_for_sdmmc_and_sai1();
            if (c.disturb) on_host_thread(c.disturb);
            vesk_hal_clock_get_freq(c.hw);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), c.text)
        << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockDeathTest,
    ::testing::Values(
        FreqCase{"unknown id", nullptr, static_cast<VeskHalClockHW>(2), "Unknown hardware"},
        FreqCase{"PLL1 N tampered to 11",
                 [] {
                     rcc_model_force(McuRccRegisterPll1Divr,
                                     (rcc_model_peek(McuRccRegisterPll1Divr) & ~0x1FFu) | 10u);
                 },
                 VeskHalClockHwSdMmc12, "vesk_check failed"},
        FreqCase{"PLL1 from HSI16",
                 [] {
                     rcc_model_force(McuRccRegisterPll1Cfgr,
                                     (rcc_model_peek(McuRccRegisterPll1Cfgr) & ~3u) | 2u);
                 },
                 VeskHalClockHwSAI1, "vesk_check failed"},
        FreqCase{"SDMMC on the 48 MHz clock",
                 [] {
                     rcc_model_force(McuRccRegisterCcipr2,
                                     rcc_model_peek(McuRccRegisterCcipr2) & ~kRccCcipr2Sdmmcsel);
                 },
                 VeskHalClockHwSdMmc12, "vesk_check failed"}));
