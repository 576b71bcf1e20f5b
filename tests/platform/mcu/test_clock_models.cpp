// The clock tree model and what follows from it: the cycle counter's rate is the tree's core
// clock, reserved bits are dropped, the switch waits for its source, the RNG needs its clocks,
// and the clock-security failures set their flags and raise their interrupts.
#include <gtest/gtest.h>

#include <irq_ctrl.h>

#include <mcu/cortex.h>
#include <mcu/rcc.h>
#include <mcu/rng.h>
#include <mcu_host_models.h>
#include <rcc_model.h>
#include <sim_time.h>

#include "board_test_support.h"

namespace {

// Cycles counted per millisecond of board time, over about 2 ms.
double cycles_per_ms() {
    const uint32_t c0 = mcu_dwt_get_cycle_count();
    const uint64_t t0 = sim_time_ns();
    while (sim_time_ns() - t0 < 2000000) {
    }
    const uint32_t c1 = mcu_dwt_get_cycle_count();
    const uint64_t t1 = sim_time_ns();
    return static_cast<double>(c1 - c0) * 1e6 / static_cast<double>(t1 - t0);
}

void switch_to_pll1_at_160mhz() {
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrHseon);
    mcu_rcc_write(McuRccRegisterPll1Cfgr,
                  kRccPll1cfgrSrcHse | kRccPll1cfgrRge8To16Mhz | kRccPll1cfgrPen | kRccPll1cfgrRen);
    mcu_rcc_write(McuRccRegisterPll1Divr, 9u);  // N 10, P 1, Q 1, R 1
    mcu_rcc_write(McuRccRegisterCfgr1, kRccSysclkPll1);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCfgr1) & kRccCfgr1SwsMask, 0u) << "PLL1 not locked yet";
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrPll1on);
    mcu_rcc_write(McuRccRegisterCfgr1, kRccSysclkPll1);
}

}  // namespace

TEST(ClockModels, CycleCounterRunsAtTheTreesCoreClock) {
    mcu_host_power_on();
    EXPECT_NEAR(cycles_per_ms(), 4000.0, 4000.0 * 0.05);
    switch_to_pll1_at_160mhz();
    EXPECT_EQ((mcu_rcc_read(McuRccRegisterCfgr1) & kRccCfgr1SwsMask) >> kRccCfgr1SwsShift, 3u);
    EXPECT_EQ(rcc_model_hclk_hz(), 160000000u);
    EXPECT_NEAR(cycles_per_ms(), 160000.0, 160000.0 * 0.05);
    mcu_rcc_write(McuRccRegisterCfgr2, kRccCfgr2HpreDiv2);
    EXPECT_EQ(rcc_model_hclk_hz(), 80000000u);
}

TEST(ClockModels, ReservedBitsAreDroppedAndReadyFlagsReadOnly) {
    mcu_host_power_on();
    mcu_rcc_write(McuRccRegisterApb1enr1, 0xFFFFFFFFu);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterApb1enr1), 0x037E483Fu);
    EXPECT_EQ(rcc_model_reserved_writes(), 1u);
    mcu_rcc_write(McuRccRegisterCr, kRccCrMsison | kRccCrHserdy);  // a ready flag written
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCr) & kRccCrHserdy, 0u);
    EXPECT_EQ(rcc_model_reserved_writes(), 1u) << "a read-only bit is no reserved bit";
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrHseon);
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterCr) & kRccCrHserdy);
}

// The generator needs its bus clock (else its registers read zero) and HSI48 as its kernel
// clock (else a clock error is current while it is enabled).
TEST(ClockModels, RngNeedsItsClocks) {
    mcu_host_power_on();
    mcu_rng_set_enabled(true);
    EXPECT_FALSE(mcu_rng_data_ready()) << "no bus clock";
    EXPECT_FALSE(mcu_rng_clock_error_current());
    EXPECT_EQ(mcu_rng_read_data(), 0u);
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | (1u << 18));
    mcu_rng_set_enabled(true);
    EXPECT_TRUE(mcu_rng_clock_error_current()) << "no HSI48";
    EXPECT_FALSE(mcu_rng_data_ready());
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrHsi48on);
    EXPECT_FALSE(mcu_rng_clock_error_current());
    EXPECT_TRUE(mcu_rng_data_ready());
}

// An HSE failure sets its flag until cleared; an LSE failure sets the read-only LSECSSD (a write
// does not clear it) and raises the TAMP line, and a stopped crystal no longer reports ready.
TEST(ClockModels, ClockSecurityFailures) {
    board_test::boot_reset_context();
    mcu_rcc_write(McuRccRegisterBdcr, kRccBdcrLseon | kRccBdcrLsecsson);
    EXPECT_FALSE(mcu_rcc_hse_css_failed());
    board_test::on_host_thread([] { rcc_model_hse_css_failure(); });
    EXPECT_TRUE(mcu_rcc_hse_css_failed());
    mcu_rcc_clear_hse_css_flag();
    EXPECT_FALSE(mcu_rcc_hse_css_failed());

    board_test::on_host_thread([] { rcc_model_lse_css_failure(false); });
    EXPECT_TRUE(irq_ctrl_line(4).pending);
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLsecssd);
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy) << "found running";
    mcu_rcc_write(McuRccRegisterBdcr, kRccBdcrLseon);
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLsecssd) << "read-only";
    board_test::on_host_thread([] { rcc_model_lse_css_failure(true); });
    EXPECT_FALSE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy) << "stopped";
    board_test::end_reset_context();
}
