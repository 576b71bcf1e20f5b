// The core module: its start-up, cycle-counter timing across the counter's wrap and at its
// bounds, and the jumps out of the firmware, which end the run with their exit codes after the
// shut-down order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mcu/cortex.h>
#include <mcu/flash.h>
#include <mcu/icache.h>
#include <mcu/nvic.h>
#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <mcu/scb_control.h>
#include <mcu/systick.h>
#include <sim_exit_codes.h>
#include <sim_time.h>
#include <timer_model.h>
#include <vesk_hal.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_i2c.h>
#include <vesk/core/check.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"
#include "board_test_support.h"

using namespace board_test;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t k160MHz = 160000000;

// The core at 160 MHz without the whole clock set-up: the record and the counter's rate.
void run_at(uint32_t hz) {
    mcu_core_set_clock_hz(hz);
    timer_model_set_core_clock(hz);
}

class CortexDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST(Cortex, StartUpEnablesTracingCounterPrefetchAndCache) {
    boot_reset_context();
    timer_model_set_cycle_count(0x12345678u);
    vesk_hal_cortex_init_early();
    const TimerModelDebugState debug = timer_model_debug_state();
    EXPECT_TRUE(debug.trace_enabled);
    EXPECT_TRUE(debug.debug_monitor);
    EXPECT_TRUE(debug.cycle_counter_enabled);
    EXPECT_LT(mcu_dwt_get_cycle_count(), 0x10000000u) << "zeroed";
    EXPECT_TRUE(mcu_flash_get_prefetch());
    EXPECT_TRUE(mcu_icache_is_enabled());
    EXPECT_TRUE(mcu_icache_is_direct_mapped());
    EXPECT_EQ(vesk_hal_cortex_instructions_per_microsecond(), 4u);
    run_at(k160MHz);
    EXPECT_EQ(vesk_hal_cortex_instructions_per_microsecond(), 160u);
    end_reset_context();
}

TEST(Cortex, ZeroTimerIsExpiredAtOnce) {
    boot_reset_context();
    EXPECT_TRUE(vesk_hal_cortex_timer_is_expired(vesk_hal_cortex_timer_get(0)));
    end_reset_context();
}

// A timer started just before the counter wraps expires after its time, not at once and not
// after another 2^32 cycles.
TEST(Cortex, TimerAcrossTheCounterWrap) {
    boot_reset_context();
    run_at(k160MHz);
    // 10 ms before the wrap, a timer of 20 ms; the time waited is the board's (the counter's
    // time base): at least the 20 ms, far less than the 26.8 s of another round of the counter.
    timer_model_set_cycle_count(0xFFFFFFFFu - 1600000u);
    const uint64_t t0 = sim_time_ns();
    const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(20000);
    EXPECT_GE(timer.start, 0xFFFFFFFFu - 1600000u);
    EXPECT_EQ(timer.value, 3200000u);
    EXPECT_FALSE(vesk_hal_cortex_timer_is_expired(timer));
    while (!vesk_hal_cortex_timer_is_expired(timer)) {
    }
    const uint64_t elapsed_ns = sim_time_ns() - t0;
    EXPECT_LT(mcu_dwt_get_cycle_count(), timer.start) << "the counter wrapped";
    EXPECT_GE(elapsed_ns, 20000000u);
    EXPECT_LT(elapsed_ns, 10000000000u);
    // A delay across the wrap likewise.
    timer_model_set_cycle_count(0xFFFFFFF0u);
    const uint64_t t1 = sim_time_ns();
    vesk_hal_cortex_delay_us(50);
    EXPECT_GE(sim_time_ns() - t1, 50000u);
    end_reset_context();
}

// The bound: the length in cycles must stay below 2^32.
TEST(Cortex, LongestTimerAtEachClock) {
    boot_reset_context();
    run_at(k160MHz);
    EXPECT_EQ(vesk_hal_cortex_timer_get(26843545).value, 26843545u * 160u);
    run_at(4000000);
    EXPECT_EQ(vesk_hal_cortex_timer_get(1073741823).value, 1073741823u * 4u);
    end_reset_context();
}

// A time-out in milliseconds of any length is waited as one-second parts, each starting where
// the last ended, across the counter's wrap; the parts add up to the whole time-out.
TEST(Cortex, LongDeadlineIsWaitedInParts) {
    boot_reset_context();
    run_at(k160MHz);
    timer_model_set_cycle_count(0xFFFFFFFFu - 1000u);
    VeskHalCortexDeadline deadline = vesk_hal_cortex_deadline_get(30000);  // past one timer
    EXPECT_EQ(deadline.part.value, 160000000u);
    EXPECT_EQ(deadline.rest_us, 29000000u);
    const uint32_t first = deadline.part.start;
    int parts = 0;
    while (!vesk_hal_cortex_deadline_is_expired(&deadline)) {
        ++parts;
        ASSERT_LE(parts, 30);
        // Time passes to the end of the part being waited.
        timer_model_set_cycle_count(deadline.part.start + deadline.part.value);
    }
    EXPECT_EQ(parts, 30);
    EXPECT_EQ(deadline.part.start + deadline.part.value, first + 30u * 160000000u);

    VeskHalCortexDeadline zero = vesk_hal_cortex_deadline_get(0);
    EXPECT_TRUE(vesk_hal_cortex_deadline_is_expired(&zero));
    VeskHalCortexDeadline short_one = vesk_hal_cortex_deadline_get(5);
    EXPECT_EQ(short_one.part.value, 800000u);
    EXPECT_EQ(short_one.rest_us, 0u);
    end_reset_context();
}

TEST_F(CortexDeathTest, DelayPastTheCounterRangeCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            run_at(k160MHz);
            vesk_hal_cortex_delay_us(26843546);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

TEST_F(CortexDeathTest, TimerPastTheCounterRangeCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_cortex_timer_get(1073741824);  // at 4 MHz
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

TEST_F(CortexDeathTest, UnknownJumpTypeCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_cortex_jump(static_cast<VeskHalCortexJumpType>(3));
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "Invalid parameter");
}

struct JumpCase {
    VeskHalCortexJumpType type;
    int exit_code;
    const char* image;
    uint32_t address;
};

class JumpDeathTest : public ::testing::TestWithParam<JumpCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// From a running system, as the power service leaves for the system bootloader: the shut-down
// order, then the jump. The run ends with the image's exit code; the trace shows what the
// hardware saw, in order.
TEST_P(JumpDeathTest, EndsWithTheImagesExitCodeAfterTheShutDownOrder) {
    const JumpCase c = GetParam();
    TraceFile trace;
    EXPECT_EXIT(
        {
            vesk_test::FirmwareConfig config;
            config.before_scheduler = [] {
                mcu_host_power_on();
                vesk_hal_init_early();
            };
            vesk_test::run_firmware(
                [&] {
                    vesk_hal_init();
                    mcu_pwr_set_ucpd_dead_battery_disabled(true);
                    trace.start();
                    vesk_hal_deinit_early();
                    vesk_hal_cortex_jump(c.type);
                },
                config);
        },
        ::testing::ExitedWithCode(c.exit_code), "");
    const std::vector<std::string> lines = trace.lines();
    std::vector<std::string> seen;
    for (const std::string& l : lines) {
        if (l.find("\"register\":\"ahb1enr\"") != std::string::npos) seen.push_back("gpdma1 off");
        if (l.find("\"register\":\"ahb3enr\"") != std::string::npos) seen.push_back("lpdma1 off");
        if (l.find("\"register\":\"apb3enr\",\"value\":\"0x0030f8e2\"") != std::string::npos)
            seen.push_back("apb on");
        if (l.find("\"rcc\",\"event\":\"core-clock\",\"hz\":4000000") != std::string::npos)
            seen.push_back("reset clock");
        if (l.find("\"systick\",\"event\":\"stop\"") != std::string::npos)
            seen.push_back("tick off");
        if (l.find("\"ucpd-dead-battery\",\"disabled\":false") != std::string::npos)
            seen.push_back("dead battery on");
        if (l.find("\"icache\",\"event\":\"disable\"") != std::string::npos)
            seen.push_back("cache off");
        if (l.find("\"start-image\"") != std::string::npos) {
            EXPECT_THAT(l, HasSubstr(std::string("\"image\":\"") + c.image + "\""));
            char address[32];
            snprintf(address, sizeof address, "\"address\":\"0x%08x\"", c.address);
            EXPECT_THAT(l, HasSubstr(address));
            EXPECT_THAT(l, HasSubstr("\"primask\":0,\"basepri\":0")) << "interrupts enabled";
            seen.push_back("start image");
        }
        if (l.find("\"board\",\"event\":\"end\"") != std::string::npos) {
            EXPECT_THAT(l, HasSubstr("\"exit_code\":" + std::to_string(c.exit_code)));
            seen.push_back("end");
        }
    }
    EXPECT_THAT(seen, ::testing::ElementsAre("gpdma1 off", "lpdma1 off", "apb on", "reset clock",
                                             "tick off", "dead battery on", "cache off",
                                             "start image", "end"));
}

// The shut-down order as the power service runs it, while another thread holds I2C bus 1 (in
// the middle of its transactions, as the light sensor's or the charger's thread may): the
// early de-initialisation frees nothing that thread holds, and the run ends with the system
// bootloader's exit code. After the shut-down the clock tree is the reset one.
TEST_F(CortexDeathTest, JumpToTheSystemBootloaderWhileAnotherThreadHoldsTheI2cBus) {
    EXPECT_EXIT(
        {
            vesk_test::FirmwareConfig config;
            config.before_scheduler = [] {
                mcu_host_power_on();
                vesk_hal_init_early();
            };
            vesk_test::run_firmware(
                [] {
                    vesk_hal_init();
                    static VeskSemaphore* holding;
                    holding = vesk_semaphore_alloc(1, 0);
                    VeskThread* holder = vesk_thread_alloc_ex(
                        "LightSensorSrv", 1024,
                        [](void*) -> int32_t {
                            vesk_hal_i2c_acquire(&vesk_hal_i2c_handle_1);
                            vesk_semaphore_release(holding);
                            vesk_delay_ms(VeskWaitForever);  // between two transactions
                            return 0;
                        },
                        nullptr);
                    vesk_thread_start(holder);
                    vesk_check(vesk_semaphore_acquire(holding, VeskWaitForever) == VeskStatusOk);
                    vesk_hal_deinit_early();
                    vesk_check(mcu_core_get_clock_hz() == 4000000u);
                    vesk_check((mcu_rcc_read(McuRccRegisterCfgr1) & kRccCfgr1SwsMask) == 0);
                    vesk_check(!(mcu_rcc_read(McuRccRegisterCr) & (kRccCrPll1on | kRccCrHseon)));
                    vesk_check(mcu_flash_get_latency() == 0);
                    vesk_hal_cortex_jump(VeskHalCortexJumpDFU);
                },
                config);
        },
        ::testing::ExitedWithCode(SimExitJumpSystemBootloader), "");
}

std::string jump_name(const ::testing::TestParamInfo<JumpCase>& info) {
    static constexpr const char* kNames[] = {"SystemBootloader", "Sram", "Flash"};
    return kNames[info.param.type];
}

INSTANTIATE_TEST_SUITE_P(
    Images, JumpDeathTest,
    ::testing::Values(JumpCase{VeskHalCortexJumpDFU, SimExitJumpSystemBootloader,
                               "system-bootloader", 0x0BF90000u},
                      JumpCase{VeskHalCortexJumpSRAM, SimExitJumpSram, "sram", 0x20000000u},
                      JumpCase{VeskHalCortexJumpFlash, SimExitJumpFlash, "flash", 0x08000000u}),
    jump_name);

TEST(Cortex, JumpAddresses) {
    EXPECT_EQ(vesk_hal_cortex_resolve_jump_address(VeskHalCortexJumpDFU), 0x0BF90000u);
    EXPECT_EQ(vesk_hal_cortex_resolve_jump_address(VeskHalCortexJumpSRAM), 0x20000000u);
    EXPECT_EQ(vesk_hal_cortex_resolve_jump_address(VeskHalCortexJumpFlash), 0x08000000u);
}
