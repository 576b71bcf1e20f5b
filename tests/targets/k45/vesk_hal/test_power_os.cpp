// The insomnia counter and the kernel hooks: the tickless idle hook sleeps only when sleep is
// allowed, the tick reaches the kernel through the vector table once the scheduler runs.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <task.h>

#include <mcu_host_models.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_os.h>
#include <vesk_hal_power.h>

#include "firmware_test_support.h"
#include "board_test_support.h"
#include "log_capture_support.h"

using namespace board_test;

TEST(Insomnia, CountsHoldersThatForbidSleep) {
    boot_reset_context();
    EXPECT_TRUE(vesk_hal_power_sleep_available());
    vesk_hal_power_insomnia_enter();
    vesk_hal_power_insomnia_enter();
    EXPECT_FALSE(vesk_hal_power_sleep_available());
    vesk_hal_power_insomnia_exit();
    EXPECT_FALSE(vesk_hal_power_sleep_available());
    vesk_hal_power_insomnia_exit();
    EXPECT_TRUE(vesk_hal_power_sleep_available());
    end_reset_context();
}

class InsomniaDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InsomniaDeathTest, ExitWithoutEnterCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_power_insomnia_exit();
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

TEST_F(InsomniaDeathTest, The256thHolderCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            for (int i = 0; i < 256; ++i) vesk_hal_power_insomnia_enter();
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

// The idle hook waits for an interrupt when no holder forbids sleep, and not while one does.
TEST(OsHooks, TicklessIdleSleepsWhenSleepIsAllowed) {
    uint32_t free_wfi = 0, held_wfi = 0;
    vesk_test::run_firmware([&] {
        uint32_t before = mcu_host_core_wfi_count();
        vPortSuppressTicksAndSleep(10);
        free_wfi = mcu_host_core_wfi_count() - before;
        vesk_hal_power_insomnia_enter();
        before = mcu_host_core_wfi_count();
        vPortSuppressTicksAndSleep(10);
        held_wfi = mcu_host_core_wfi_count() - before;
        vesk_hal_power_insomnia_exit();
    });
    EXPECT_EQ(free_wfi, 1u);
    EXPECT_EQ(held_wfi, 0u);
}

// Before the scheduler the tick hook leaves the kernel alone; once it runs, the vector table's
// tick (the firmware's handler) moves the kernel's time.
TEST(OsHooks, TickReachesTheKernelOnceTheSchedulerRuns) {
    uint32_t before_start = 1, after_ticks = 0;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    static uint32_t* before_start_out;
    before_start_out = &before_start;
    config.before_scheduler = [] {
        const uint32_t t0 = vesk_get_tick();
        vesk_hal_os_tick();
        *before_start_out = vesk_get_tick() - t0;
    };
    vesk_test::run_firmware(
        [&] {
            const uint32_t t0 = vesk_get_tick();
            vesk_delay_tick(5);
            after_ticks = vesk_get_tick() - t0;
        },
        config);
    EXPECT_EQ(before_start, 0u);
    EXPECT_EQ(after_ticks, 5u);
}

TEST(OsHooks, InitLogsItsTag) {
    static vesk_test::LogCapture log;
    boot_reset_context(false);
    vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
    vesk_hal_os_init();
    end_reset_context();
    EXPECT_NE(log.text().find("[I][VeskHalOs] \x1b[0mInit OK\r\n"), std::string::npos);
}
