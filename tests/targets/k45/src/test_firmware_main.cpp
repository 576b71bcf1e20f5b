// The update road of main: the boot mode goes back to Normal before the loader is entered, and a
// loader that returns ends in a system reset.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <firmware_main.h>
#include <bkpsram_model.h>
#include <mcu_host.h>
#include <mcu_host_models.h>
#include <sim_power.h>
#include <vesk/core/memmgr.h>
#include <vesk_hal_nvm.h>

#include "kernel_test_support.h"

namespace {

// The record as a debugger sees it in the backup SRAM model.
NvmData* nvm() {
    return reinterpret_cast<NvmData*>(bkpsram_model_memory());
}

void report_reset(SimPowerEvent) {
    fprintf(stderr, "reset with boot mode %d\n", nvm()->boot_mode);
    _exit(kMcuHostResetExitCode);
}

}  // namespace

TEST(FirmwareMainDeathTest, UpdateBootResetsIntoANormalBoot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            memmgr_reset();
            mcu_host_set_halt_policy(McuHostHaltExit, nullptr);
            sim_power_set_handler(report_reset);
            nvm()->header.magic = VESK_HAL_NVM_MAGIC;
            nvm()->header.version = VESK_HAL_NVM_VERSION;
            nvm()->boot_mode = VeskHalNvmBootModeUpdate;
            VeskPortConfig config = vesk_test::port_config(VeskPortClockWall);
            vesk_port_init(&config);
            firmware_main();
        },
        ::testing::ExitedWithCode(kMcuHostResetExitCode), "reset with boot mode 0");
}
