// SystemInit: from whatever clock tree the previous firmware left (here: everything running, the
// vector table elsewhere) back to the reset form.
#include <gtest/gtest.h>

#include <mcu/rcc.h>
#include <mcu/scb_control.h>
#include <mcu_host_models.h>
#include <system_init.h>

TEST(SystemInit, ClockTreeBackToResetFormAndVectorsAtFlash) {
    mcu_host_rcc_power_on();
    mcu_host_scb_power_on();
    mcu_rcc_write(McuRccRegisterCr, kRccCrMsison | kRccCrMsikon | kRccCrHsion | kRccCrHseon |
                                        kRccCrHsebyp | kRccCrCsson | kRccCrPll1on | kRccCrPll2on |
                                        kRccCrPll3on);
    mcu_rcc_write(McuRccRegisterCfgr1, 0x3);
    mcu_rcc_write(McuRccRegisterCfgr2, 0x8);
    mcu_rcc_write(McuRccRegisterCfgr3, 0x40);
    mcu_rcc_write(McuRccRegisterPll1Cfgr, 0x00030003);
    mcu_rcc_write(McuRccRegisterCier, 0x1FF);
    mcu_scb_set_vtor(0x20000000);
    mcu_scb_set_cpacr(0x00000005);  // other coprocessors' bits stay as they are

    SystemInit();

    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCr), kRccCrMsison | kRccCrMsisrdy);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCfgr1), 0u);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCfgr2), 0u);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCfgr3), 0u);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterPll1Cfgr), 0u);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterCier), 0u);
    EXPECT_EQ(mcu_scb_get_vtor(), 0x08000000u);
    EXPECT_EQ(mcu_scb_get_cpacr(), 0x00F00005u);
}
